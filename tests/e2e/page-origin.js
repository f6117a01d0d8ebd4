// The bridge posts its messages to the page's own origin by full address,
// which for the app's pages is the scheme's own, not an opaque "null".
await t.equal('the page is served from the app\'s origin', location.origin, 'partwise://localhost');
const info = await window.app.info();
await t.equal('a call through the bridge reaches the app', info.name, 'Partwise');
