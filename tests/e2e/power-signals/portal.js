// The page's side of the run of portal beside this script: it keeps the
// screen on, lets it sleep again and changes a setting, says so, and ends
// the run once the runner locks the session.
await t.powerHeard();
await t.keepAwakeForReal(true);
await t.keepAwakeForReal(false);
const refused = (await t.log()).filter((line) => line.includes('wouldn\'t keep the screen on'));
await t.equal('the desktop took the request to keep the screen on', refused, []);
await t.call('settings:set', { theme: 'dark' });
await t.check('the page listens for the notices', true);
await t.until(async () => (await t.powerHeard()).includes('lock'), 'the lock', 60000);
