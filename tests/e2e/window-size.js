// The main window is sized and maximized through the self-test, keeping its
// place, and comes back to its normal bounds.
const main = async () => (await t.windows()).main;
const first = await main();
await t.check('the main window has a native id and bounds', Number.isInteger(first.id) && first.bounds !== null, first);

await t.size(900, 700);
const sized = await t.until(async () => {
  const w = await main();
  return w.bounds.width === 900 && w.bounds.height === 700 && w;
}, 'the window at 900 by 700');
await t.equal('sizing keeps the window\'s place', [sized.bounds.x, sized.bounds.y], [first.bounds.x, first.bounds.y]);

let refused = [];
for (const [w, h, window] of [[99, 500, 'main'], [500, 8001, 'main'], ['500', 500, 'main'], [500, 500, 'no-such']]) {
  try {
    await t.size(w, h, window);
    refused.push(null);
  } catch (err) {
    refused.push(err.message);
  }
}
await t.equal('sizes out of range and missing windows are refused', refused,
              ['not a size', 'not a size', 'not a size', 'that window isn\'t open']);

const m = await t.maximize();
await t.equal('before maximizing: not maximized, at 900 by 700',
              [m.before[0], m.before[1].width, m.before[1].height], [false, 900, 700]);
await t.check('while maximized: larger, normal bounds kept',
              m.during[0] === true && m.during[1].width > 900 && m.during[2].width === 900, m.during);
await t.equal('after: back to the normal bounds', [m.after[0], m.after[1]], [false, sized.bounds]);

// The main window can't be made smaller than 680 by 560 points.
await t.size(600, 500);
const smallest = await t.until(async () => {
  const w = await main();
  return w.bounds.width !== 900 && w;
}, 'the window to take its new size');
await t.equal('the main window stops at its smallest size', [smallest.bounds.width, smallest.bounds.height], [680, 560]);
