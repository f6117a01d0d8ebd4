// The helper lives only in the main window: another page window of the same
// kind gets no `__selftest`, and closing it leaves the main window alone.
await t.open('main-2', { show: false });
const seen = await t.until(async () => {
  try {
    return await t.eval('main-2', 'typeof window.__selftest');
  } catch (err) {
    return null;
  }
}, 'the second window to answer', 20000);
await t.equal('a window other than main has no helper', seen, 'undefined');
await t.equal('the main window has it', typeof window.__selftest, 'object');
await t.check('both windows are listed', Object.keys(await t.windows()).join(',') === 'main,main-2');
await t.close('main-2');
await t.until(async () => !('main-2' in await t.windows()), 'the second window to close');
await t.equal('only main is left', Object.keys(await t.windows()), ['main']);
