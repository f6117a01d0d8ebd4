// Changes a setting, says it is ready through a picture file, and waits for
// the signal that ends the app.
await t.call('settings:set', { theme: 'dark' });
await t.shot('ready');
await new Promise(() => {});
