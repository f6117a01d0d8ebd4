// Channels beginning with "@" are for the app's own parts: a page that posts
// one is refused with its sentence, while the self-test may route them.
function body(args) {
  const json = new TextEncoder().encode(JSON.stringify({ args, sizes: [] }));
  const out = new Uint8Array(4 + json.length);
  new DataView(out.buffer).setUint32(0, json.length, true);
  out.set(json, 4);
  return out;
}
for (const channel of ['@power', '@settings']) {
  const response = await fetch('/__ipc/' + encodeURIComponent(channel), { method: 'POST', body: body(['x']) });
  await t.equal(channel + ' from a page is refused', await response.json(),
                { error: channel + ' is not for screens.' });
}

let routed = null;
try {
  await t.call('@nobody-owns-this');
} catch (err) {
  routed = err.message;
}
await t.equal('the self-test\'s own call passes the screen rule', routed,
              'No part of Partwise answers @nobody-owns-this.');
