// Runs the page's side of the host check and reports each finding to the
// check module, which writes it down for the driver.
'use strict';

const early = [];
let domLoaded = false;
check.on('check:early', (word) => { early.push({ word, afterDom: domLoaded }); });

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

function report(name, ok, detail) {
  return check.invoke('check:report', { name, ok, detail: detail === undefined ? null : detail });
}

async function blobRoundTrip() {
  try {
    const answer = await check.invoke('check:echo', new Uint8Array([1, 2, 3, 250]), 'x');
    const back = answer && answer.reversed;
    const ok = back instanceof Uint8Array && Array.from(back).join() === '250,3,2,1' &&
               answer.size === 4 && answer.text === 'x';
    await report('invoke-blob', ok, { size: answer.size, back: Array.from(back || []) });
  } catch (err) {
    await report('invoke-blob', false, String(err));
  }
}

async function errorShape() {
  try {
    await check.invoke('nobody:home');
    await report('invoke-error', false, 'no error');
  } catch (err) {
    const want = "Error invoking remote method 'nobody:home': Error: No part of Host Check answers nobody:home.";
    await report('invoke-error', err.message === want, err.message);
  }
}

async function eventsAfterReady() {
  for (let i = 0; i < 60 && early.length < 2; i++) await sleep(50);
  const ok = early.length === 2 && early[0].word === 'first' && early[1].word === 'second' &&
             early.every((e) => e.afterDom);
  await report('events-after-ready', ok, early);
}

async function navigationRefused() {
  const before = location.href;
  try { location.href = 'https://example.com/'; } catch (err) { /* refused at once is fine too */ }
  await sleep(1500);
  await report('navigation-refused', location.href === before, location.href);
}

async function blobsAndViews() {
  try {
    const whole = Uint8Array.from([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]).buffer;
    const view = new Uint8Array(whole, 2, 3);
    const dv = new DataView(Uint8Array.from([9, 8, 7, 6]).buffer, 1, 2);
    const buffer = Uint8Array.from([5, 5, 5, 5]).buffer;
    const a = await check.invoke('check:echo', view, 'x', { nested: [dv, buffer] });
    const b = await check.invoke('check:echo', 'plain');
    const ok = Array.from(a.reversed).join() === '4,3,2' && JSON.stringify(a.sizes) === '[3,2,4]' &&
      JSON.stringify(a.args) === '[{"$bytes":0},"x",{"nested":[{"$bytes":1},{"$bytes":2}]}]' &&
      JSON.stringify(b.sizes) === '[]' && JSON.stringify(b.args) === '["plain"]';
    await report('blobs-and-views', ok, { a: { sizes: a.sizes, args: a.args }, b: { sizes: b.sizes, args: b.args } });
  } catch (err) {
    await report('blobs-and-views', false, String(err));
  }
}

async function listeners() {
  const got = [];
  let late = 0;
  const lateFn = () => { late += 1; };
  let added = false;
  check.onRaw('check:burst', (event) => {
    if (!added) {
      added = true;
      check.onRaw('check:burst', lateFn);
    }
    throw new Error('a listener that fails');
  });
  check.onRaw('check:burst', (event, bytes) => {
    got.push({ ports: Array.isArray(event.ports), bytes: bytes instanceof Uint8Array ? Array.from(bytes) : bytes });
  });
  await check.invoke('check:emit', 'check:burst', [{ $b64: 'AQI=' }]);
  for (let i = 0; i < 40 && got.length < 1; i++) await sleep(50);
  await check.invoke('check:emit', 'check:burst', [{ $b64: 'AQI=' }]);
  for (let i = 0; i < 40 && got.length < 2; i++) await sleep(50);
  const ok = got.length === 2 && got.every((g) => g.ports && g.bytes.join() === '1,2') && late === 1;
  await report('listeners', ok, { got, late });
}

function shimFacts() {
  const f = check.facts;
  const d = Object.getOwnPropertyDescriptor(window, 'check');
  const q = Object.getOwnPropertyDescriptor(window, '__qf');
  const ok = f.requireError === "There's no fs here." && f.platform === 'win32' && f.argv.length === 0 &&
    f.pathForFile === '' && d.enumerable && !d.writable && !d.configurable && Object.isFrozen(check.facts) &&
    q && !q.enumerable && !q.writable && !q.configurable && Object.isFrozen(window.__qf);
  return report('shim-facts', ok, { facts: f, check: d && [d.enumerable, d.writable, d.configurable] });
}

check.on('check:finish', async () => {
  try {
    await check.invoke('settings:set', { hostCheckMark: 'saved-on-close' });
    await report('closing', true);
  } catch (err) {
    await report('closing', false, String(err));
  }
  window.close();
});

document.addEventListener('DOMContentLoaded', async () => {
  domLoaded = true;
  await blobRoundTrip();
  await errorShape();
  await eventsAfterReady();
  await blobsAndViews();
  await listeners();
  await shimFacts();
  console.warn('y'.repeat(5000));
  await navigationRefused();
  await report('checks-done', true);
});
