// The app starts as Partwise and knows it runs a self-test.
const info = await t.call('app:info');
await t.equal('app:info names the app', info.name, 'Partwise');
await t.equal('app:info gives the version', info.version, '0.3.0');
await t.equal('app:info gives the pages\' platform word', info.platform, 'win32');
await t.equal('app:info says a self-test runs', info.selftest, true);
await t.equal('the page boots as the main window of a self-test', t.boot, {
  platform: 'win32', window: 'main', selftest: true,
});
