// The helper itself: fixed in place, its page-only members, and the
// readings that need no page work.
await t.check('the helper is frozen', Object.isFrozen(t));
const desc = Object.getOwnPropertyDescriptor(window, '__selftest');
await t.check('window.__selftest can\'t be replaced or deleted',
              desc && !desc.writable && !desc.configurable && !desc.enumerable && desc.value === t);
await t.check('delete leaves it', Reflect.deleteProperty(window, '__selftest') === false && window.__selftest === t);

let called = false;
let waited = null;
try {
  await t.until(() => { called = true; return true; }, 'nothing', 0);
} catch (err) {
  waited = err.message;
}
await t.equal('until with no time throws at once', [waited, called], ['waited 0 ms for nothing', false]);
await t.equal('until answers the first truthy value', await t.until(() => 'yes', 'yes', 1000), 'yes');

const never = t.heard('never-listened');
await t.check('heard before listen is a fresh empty list', never.length === 0 && never !== t.heard('never-listened'));

let refused = null;
try {
  await t.answerWithKey('Save?', 'Escape');
} catch (err) {
  refused = err.message;
}
await t.equal('answerWithKey has no host command', refused, 'the self-test has no answer-with-key');

await t.equal('pickMenu has no menu bar', await t.pickMenu('File', 'New Gadget'), false);
await t.equal('appMenu has no menu bar', await t.appMenu(), null);
await t.equal('nothing asked to stay awake yet', await t.awake(), { now: false, changes: [] });
await t.equal('no Dock requests yet', await t.dock(), { asked: null, bounces: [] });
await t.equal('no tray icon gives the stand-in place', await t.tray(), { x: 1200, y: 0, width: 30, height: 33 });
await t.equal('nothing opened outside the app', await t.opened(), []);

const root = await t.folder();
await t.check('the self-test root is a folder path', typeof root === 'string' && root.startsWith('/'), root);
const log = await t.log();
await t.check('the log holds the checks so far', log.some((line) => line.startsWith('[test] ok   the helper is frozen')));

await t.equal('a text as ok counts as passed', await t.check('a non-empty text passes', 'yes'), true);
await t.equal('undefined equals undefined', undefined, undefined);
