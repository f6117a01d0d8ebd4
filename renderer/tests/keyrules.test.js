// Key texts read, labelled and checked against the app's table of keys.
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../keyrules.js');
const { TABLE } = require('../keys.js');

test('stored key texts read by their accepted words, and labelled the Windows way', () => {
  const cases = [
    ['CommandOrControl+Shift+L', 'Ctrl+Shift+L'],
    ['cmdorctrl+,', 'Ctrl+,'],
    ['ctrl+alt+delete', 'Ctrl+Alt+Delete'],
    ['Shift+Meta+Up', 'Win+Shift+\u2191'],
    ['Option+Esc', 'Alt+Esc'],
    ['Enter', 'Enter'],
    ['num7', 'Num 7'],
    ['Control+numsub', 'Ctrl+Num \u2212'],
    ['Ctrl++', 'Ctrl++'],
    ['Alt+Plus', 'Alt++'],
    ['F24', 'F24'],
    ['PageDown', 'Page Down'],
    ['Ctrl+Shift', ''],
    ['Ctrl+F25', ''],
    ['', ''],
  ];
  assert.deepEqual(cases.map(([text]) => R.label(text)), cases.map(([, want]) => want));
  assert.deepEqual(['', 'Ctrl+Shift', 'Ctrl+Hyper+K', 'A+B'].map((t) => R.parse(t).error),
                   ['empty', 'no-key', 'unknown', 'unknown']);
});

test('a key press is read by its place on the keyboard, whatever the layout writes', () => {
  const press = (code, mods = {}) => R.fromEvent(Object.assign({ code }, mods)).text;
  assert.deepEqual(
    [press('KeyZ', { ctrlKey: true, key: 'y' }), press('Digit1', { ctrlKey: true, shiftKey: true }),
     press('NumpadEnter'), press('Numpad4'), press('BracketLeft', { altKey: true }), press('ShiftLeft', { shiftKey: true }),
     press('MetaLeft', { metaKey: true }), press('KeyQ', { metaKey: true })],
    ['CommandOrControl+Z', 'CommandOrControl+Shift+1', 'Return', 'num4', 'Alt+[', '', '', 'Super+Q']);
  // CommandOrControl is Control on this computer.
  assert.ok(R.same('CommandOrControl+B', 'Control+b'));
  assert.ok(!R.same('Command+B', 'Control+B'));
});

test('check refuses keys others have, keys of the window, and warns for keys Windows keeps', () => {
  const own = {};
  const cases = [
    ['light.dark', 'Ctrl+N', { error: 'app', other: 'New gadget' }],
    ['light.dark', 'Escape', { error: 'app', other: 'Close a window' }],
    ['light.dark', 'Tab', { error: 'app', other: 'Go to the next button' }],
    ['light.dark', 'Return', { error: 'app', other: 'Press the button' }],
    ['light.dark', 'Ctrl+X', { error: 'app', other: 'Cut' }],
    ['light.dark', 'Ctrl+C', { error: 'app', other: 'Copy' }],
    ['light.dark', 'Ctrl+V', { error: 'app', other: 'Paste' }],
    ['light.dark', 'Ctrl+A', { error: 'app', other: 'Select all' }],
    ['light.dark', 'Ctrl+Z', { error: 'app', other: 'Undo' }],
    ['light.dark', 'Ctrl+Y', { error: 'app', other: 'Redo' }],
    ['light.dark', 'Ctrl+Shift+L', { error: 'same' }],
    ['home', 'Ctrl+Shift', { error: 'no-key' }],
    ['home', '', { error: 'empty' }],
    ['home', 'Ctrl+Hyper', { error: 'unknown' }],
  ];
  for (const [id, key, want] of cases) assert.deepEqual(R.check(TABLE, own, id, key, -1), want, key);

  const warned = [
    ['Alt+F4', 'Windows closes apps with Alt+F4. Partwise would take it.'],
    ['Ctrl+Shift+Esc', 'Windows opens Task Manager with Ctrl+Shift+Esc. Partwise would take it.'],
    ['Alt+Space', 'Windows opens the window menu with Alt+Space. Partwise would take it.'],
    ['Win+K', 'Windows keeps most keys with the Windows key for itself.'],
    ['Ctrl+Alt+K', ''],
    ['Q', ''],
  ];
  assert.deepEqual(warned.map(([key]) => R.check(TABLE, own, 'light.dark', key, -1)).map((r) => [r.ok, r.warn]),
                   warned.map(([, warn]) => [true, warn]));
  // Replacing a key with itself at its own index is no repeat.
  assert.equal(R.check(TABLE, own, 'light.dark', 'Ctrl+Shift+L', 0).ok, true);
});

test('setting keys: at most four, and an action back on its table keys leaves the saved map', () => {
  let own = {};
  const step = (r) => { assert.ok(!r.error, JSON.stringify(r)); own = r.own; return r; };
  step(R.setKey(TABLE, own, 'home', 0, 'Ctrl+9'));
  assert.deepEqual(own, { home: ['Control+9'] });
  step(R.setKey(TABLE, own, 'home', 0, 'Ctrl+1'));
  assert.deepEqual(own, {});

  for (const key of ['F6', 'F7', 'F8']) step(R.setKey(TABLE, own, 'guides', -1, key));
  assert.deepEqual(R.keysOf(TABLE, own, 'guides'), ['CommandOrControl+3', 'F6', 'F7', 'F8']);
  assert.deepEqual(R.setKey(TABLE, own, 'guides', -1, 'F9'), { error: 'too-many' });
  // Removing the added keys again brings the table keys back, and the entry goes.
  for (let i = 0; i < 3; i++) step(R.setKey(TABLE, own, 'guides', 1, null));
  assert.deepEqual(own, {});
  // Turned off: an empty list is kept.
  step(R.setKey(TABLE, own, 'buy.next', 0, null));
  assert.deepEqual(own, { 'buy.next': [] });
});

test('a reset is refused while another action has one of the table keys', () => {
  let own = R.setKey(TABLE, {}, 'home', 0, 'Ctrl+9').own;
  own = R.setKey(TABLE, own, 'shopping', 0, 'Ctrl+1').own;
  assert.deepEqual(R.resetKey(TABLE, own, 'home'), { error: 'taken', key: 'CommandOrControl+1', other: 'Shopping list' });
  own = R.resetKey(TABLE, own, 'shopping').own;
  assert.deepEqual(R.resetKey(TABLE, own, 'home'), { own: {} });
});

test('the saved map keeps only key lists of known actions', () => {
  assert.deepEqual(R.cleanOwn(TABLE, null), {});
  assert.deepEqual(R.cleanOwn(TABLE, ['x']), {});
  assert.deepEqual(R.cleanOwn(TABLE, { home: ['Ctrl+9', 7, 'Ctrl+Nope'], nothing: ['A'], guides: 'F3', 'buy.next': [] }),
                   { home: ['Ctrl+9'], 'buy.next': [] });
});
