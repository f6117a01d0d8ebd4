// The page's side of the run of signals beside this script: it listens for
// "@power", keeps the screen on and lets it sleep again, changes a setting
// and says so. The runner then asks before logging off and sends the sleep,
// wake, lock and unlock notices, which the page waits for; it changes the
// setting again and says so, and the runner shuts the computer down.
await t.powerHeard();
await t.keepAwakeForReal(true);
await t.keepAwakeForReal(false);
const refused = (await t.log()).filter((line) => line.includes('wouldn\'t keep the screen on'));
await t.equal('the desktop took the request to keep the screen on', refused, []);
await t.call('settings:set', { theme: 'dark' });
await t.check('the page listens for the notices', true);

await t.until(async () => (await t.powerHeard()).length >= 4, 'four power words', 60000);
await t.sleep(300);  // room for a wrong fifth word
await t.equal('sleep, wake, lock and unlock reach the modules in order', await t.powerHeard(),
              ['suspend', 'resume', 'lock', 'unlock']);
await t.call('settings:set', { theme: 'light' });
await t.check('the page changed the theme again', true);
// The system ends the app after the shut-down.
await new Promise(() => {});
