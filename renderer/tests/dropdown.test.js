// The drop-down list's placement, type-ahead and suggestion filter.
const test = require('node:test');
const assert = require('node:assert/strict');
const { place, addTyped, typeAhead, suggestions } = require('../dropdown.js');

const kinds = ['Sensor', 'Brain and screen', 'Power', 'Cables and hardware', 'Tools'];

test('typed letters go to the first row that starts with them, else one that contains them', () => {
  const cases = [['ca', 3], ['C', 3], ['p', 2], ['t', 4], ['scr', 1], ['and', 1], ['zz', -1], ['', -1]];
  assert.deepEqual(cases.map(([typed]) => typeAhead(kinds, typed)), cases.map(([, want]) => want));
  // Rows that can't be picked are passed as null and never chosen.
  assert.equal(typeAhead([null, 'Cables and hardware'], 'c'), 1);
});

test('letters typed within 700 ms of each other add up', () => {
  let s = addTyped(null, 'c', 1000);
  s = addTyped(s, 'a', 1300);
  assert.equal(s.text, 'ca');
  assert.equal(kinds[typeAhead(kinds, s.text)], 'Cables and hardware');
  assert.equal(addTyped(s, 'b', 2000).text, 'cab');
  assert.equal(addTyped(s, 'p', 2001).text, 'p');
});

test('the list opens below, above when it fits there better, within the window', () => {
  const view = { width: 680, height: 560 };
  const field = (top) => ({ left: 100, right: 300, width: 200, top, bottom: top + 44 });
  const cases = [
    // room below: under the field with a 6 px gap, at most 320 high
    [field(40), { width: 150, height: 400 }, { left: 100, top: 90, width: 200, height: 320, up: false }],
    // near the bottom: above the field
    [field(480), { width: 150, height: 200 }, { left: 100, top: 274, width: 200, height: 200, up: true }],
    // little room either way, more below: below, cut to the room
    [field(250), { width: 150, height: 400 }, { left: 100, top: 300, width: 200, height: 254, up: false }],
    // at least 48 high, and never wider than the window less 12
    [{ left: 600, right: 670, width: 70, top: 500, bottom: 544 }, { width: 900, height: 10 },
      { left: 6, top: 446, width: 668, height: 48, up: true }],
  ];
  assert.deepEqual(cases.map(([f, want]) => place(f, want, view)), cases.map(([, , want]) => want));
});

test('suggestions: all for nothing typed or an exact match, else those that contain it', () => {
  const shops = ['Adafruit', 'DigiKey', 'Mouser', 'Amazon'];
  const cases = [['', shops], ['  ', shops], ['mouser', shops], ['a', ['Adafruit', 'Amazon']], ['KEY', ['DigiKey']], ['x', []]];
  assert.deepEqual(cases.map(([typed]) => suggestions(shops, typed)), cases.map(([, want]) => want));
});
