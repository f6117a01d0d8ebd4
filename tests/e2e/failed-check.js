// expect-exit: 1
// expect-failed-check: key order counts
// A run with one failed check fails as a whole and lists that check.
await t.check('a passing check', true);
await t.equal('key order counts', { a: 1, b: 2 }, { b: 2, a: 1 });
await t.check('checks after a failed one still count', true);
