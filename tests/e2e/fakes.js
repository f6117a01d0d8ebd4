// Under a self-test the app opens nothing outside itself: a link the core
// module opens is only written down, and events the self-test sends reach
// the page.
await t.equal('nothing was opened before', await t.opened(), []);
await t.call('shell:open-url', 'https://example.com/parts?id=7');
await t.equal('the link is written down, not opened', await t.opened(),
              [{ kind: 'url', url: 'https://example.com/parts?id=7' }]);
await t.equal('no notifications went out', await t.notices(), []);

t.listen('qf-test:ping');
await t.emit('qf-test:ping', 1, 'two', { three: 3 });
const heard = await t.until(() => t.heard('qf-test:ping').length && t.heard('qf-test:ping'), 'the event in the page');
await t.equal('the page gets the event\'s arguments in order', heard, [[1, 'two', { three: 3 }]]);
