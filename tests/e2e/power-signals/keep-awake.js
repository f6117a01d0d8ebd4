// Keeps the screen on and lets it sleep again, on a desktop that has only
// the portal to take the request; the runner reads what the portal heard.
await t.keepAwakeForReal(true);
await t.keepAwakeForReal(false);
const refused = (await t.log()).filter((line) => line.includes('wouldn\'t keep the screen on'));
await t.equal('the desktop took the request to keep the screen on', refused, []);
