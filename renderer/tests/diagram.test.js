'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Diagram = require('../diagram.js');
const { things, levels, isScreen } = Diagram.inner;

const part = (name, place, size, more = {}) =>
  Object.assign({ name, group: 'brain', state: 'need', place, size }, more);
const piece = (name, place, size) => ({ name, what: '', place, size, plastic: false });
const levelsOf = (g) => {
  const list = levels(things(g).filter((t) => t.drawable));
  return Object.fromEntries(list.map((t) => [t.name, t.level]));
};

test('a part stands one level behind another that ends in front of it, within 1.5 mm', () => {
  const cases = [[21, 1], [19, 1], [18, 0]];
  for (const [z, want] of cases) {
    const g = { parts: [part('first', [0, 0, 0], [10, 10, 20]), part('next', [0, 0, z], [10, 10, 5])] };
    assert.deepEqual(levelsOf(g), { first: 0, next: want }, 'z ' + z);
  }
});

test('front shells open around the parts and back shells come after them', () => {
  const g = {
    parts: [part('board', [0, 0, 2], [10, 10, 8]), part('battery', [0, 0, 10], [10, 10, 10])],
    case: { pieces: [piece('back', [0, 0, 20], [10, 10, 4]), piece('front', [0, 0, 0], [10, 10, 2])] },
  };
  assert.deepEqual(levelsOf(g), { front: -1, board: 0, battery: 1, back: 2 });
});

test('skipped parts and tools are no things; case pieces are lettered shells', () => {
  const g = {
    parts: [part('a', null, null), part('tool', [0, 0, 0], [1, 1, 1], { group: 'tools' }),
            part('no', [0, 0, 0], [1, 1, 1], { state: 'skip' }), part('b', [0, 0, 0], [1, 1, 1])],
    case: { pieces: [piece('lid', [0, 0, 0], [1, 1, 1]), piece('base', null, [1, 1, 1])] },
  };
  assert.deepEqual(things(g).map((t) => [t.mark, t.name, t.shell, t.drawable]),
                   [['1', 'a', false, false], ['2', 'b', false, true], ['A', 'lid', true, true], ['B', 'base', true, false]]);
});

test('screens by name', () => {
  const cases = [['Screen protector film', false], ['OLED display', true], ['2.8 inch touch SCREEN', true],
                 ['Display cable', false], ['Screen shield', false], ['Battery', false]];
  for (const [name, want] of cases) assert.equal(isScreen(name), want, name);
});

test('fits lets a piece lie on any side and has no answer without sizes', () => {
  const bed = [220, 220, 250];
  assert.equal(Diagram.fits([230, 100, 40], bed), true);
  assert.equal(Diagram.fits([260, 100, 40], bed), false);
  assert.equal(Diagram.fits(null, bed), undefined);
  assert.equal(Diagram.fits([230, 100, 40], undefined), undefined);
});

test('size text', () => {
  assert.equal(Diagram.size([60, 40, 12.46]), '60 × 40 × 12.5 mm');
  assert.equal(Diagram.size([1.04, 0.96, 100]), '1 × 1 × 100 mm');
  assert.equal(Diagram.size(null), '');
});

test('a part without a size is in the legend as not drawn and in no drawing', () => {
  const g = { parts: [part('Board', [0, 0, 0], [10, 10, 2]), part('Loose <wire>', null, null)] };
  const legend = Diagram.legend(g);
  assert.match(legend, /Loose &lt;wire&gt;<\/b><span class="dg-legend-sub">not drawn</);
  assert.match(legend, /Board<\/b><span class="dg-legend-sub">10 × 10 × 2 mm</);
  assert.doesNotMatch(Diagram.apart(g), /Loose/);
  assert.equal(Diagram.apart({ parts: [part('x', null, null)] }), '');
  assert.equal(Diagram.any({ parts: [part('x', null, null)] }), false);
});

// The drawn x of each block's front top left corner, from the polygons.
const frontTips = (svgText) => [...svgText.matchAll(/class="dg-front" points="([^"]+)"/g)]
  .map((m) => m[1].split(' ')[3].split(',').map(Number));

test('only shows the levels in use, so hidden levels take no room', () => {
  const g = { parts: [0, 10, 20, 30].map((z, i) => part('p' + i, [0, 0, z], [10, 10, 10])) };
  const svgText = Diagram.apart(g, { only: ['P0', ' p3 '] });
  const tips = frontTips(svgText);
  assert.equal(tips.length, 2);
  // Pushed back 58 along z moves the drawing 58 × cos 30° across.
  const across = Math.abs(tips[0][0] - tips[1][0]);
  assert.ok(Math.abs(across - (30 + 58) * Math.cos(Math.PI / 6)) < 0.2, String(across));
});

test('marks of blocks close together stack upwards without overlapping', () => {
  const g = { parts: [0, 1, 2].map((x) => part('p' + x, [x, 0, 0], [10, 10, 10])) };
  const rings = [...Diagram.apart(g).matchAll(/class="dg-ring" cx="([^"]+)" cy="([^"]+)"/g)]
    .map((m) => [Number(m[1]), Number(m[2])]);
  assert.equal(rings.length, 3);
  for (let i = 0; i < rings.length; i++) {
    for (let j = i + 1; j < rings.length; j++) {
      const apart = Math.abs(rings[i][0] - rings[j][0]) >= 2.3 * 8.5 || Math.abs(rings[i][1] - rings[j][1]) >= 2.3 * 8.5;
      assert.ok(apart, JSON.stringify(rings));
    }
  }
});

test('record texts are escaped in every drawing', () => {
  const bad = '"><script>x</script>';
  const g = { parts: [part(bad, [0, 0, 0], [10, 10, 10])], steps: [{ text: 's', parts: [bad] }] };
  for (const out of [Diagram.apart(g), Diagram.closed(g), Diagram.legend(g), ...Diagram.steps(g)]) {
    assert.doesNotMatch(out, /<script>/);
  }
});

test('steps: pictures only where a name is drawable, and every step counts as placed', () => {
  const g = {
    parts: [part('Board', [0, 0, 0], [10, 10, 2]), part('Solder', null, null), part('Battery', [0, 0, 5], [10, 10, 4])],
    steps: [{ text: 'print', parts: [] }, { text: 'solder', parts: ['Solder'] }, { text: 'fit', parts: ['board'] },
            { text: 'power', parts: ['Battery'] }],
  };
  const pics = Diagram.steps(g);
  assert.equal(pics.length, 4);
  assert.deepEqual(pics.slice(0, 2), ['', '']);
  assert.match(pics[2], /aria-label="The parts of this step: board\."/);
  // The last step shows the board pale and the battery lit.
  assert.equal((pics[3].match(/dg-block dg-pale/g) || []).length, 1);
  assert.equal((pics[3].match(/dg-block dg-lit/g) || []).length, 1);
});

test('the closed views name the outer sizes', () => {
  const g = { parts: [part('Board', [0, 0, 0], [60, 40, 12.46])], case: { pieces: [piece('Shell', [-2, -2, -1], [64, 44, 16])] } };
  assert.match(Diagram.closed(g), /aria-label="The closed gadget from the front and from the side: 64 by 44 by 16 millimeters\."/);
  assert.equal(Diagram.closed({ parts: [] }), '');
});
