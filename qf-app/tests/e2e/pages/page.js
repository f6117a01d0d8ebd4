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
  await navigationRefused();
  await report('checks-done', true);
});
