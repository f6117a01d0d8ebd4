// The wiring picture's layout, its colours and its names.
const test = require('node:test');
const assert = require('node:assert/strict');
const Wiring = require('../wiring.js');

const wire = (fromPart, fromPin, toPart, toPin, color) => ({ from: { part: fromPart, pin: fromPin }, to: { part: toPart, pin: toPin }, color, note: '' });

const esp32 = [
  wire('ESP32', 'GPIO4', 'Radar sensor', 'TX'),
  wire('ESP32', 'GPIO21', 'Screen', 'SDA'),
  wire('ESP32', '3V3', 'Battery', '+'),
];

test('the part with the most ends is the hub at the right, the others stack at the left facing it', () => {
  const lay = Wiring.layout(esp32);
  assert.equal(lay.hub, 'ESP32');
  const box = Object.fromEntries(lay.boxes.map((b) => [b.part, b]));
  assert.deepEqual(box.ESP32.pins.map((p) => [p.side, p.name]), [['left', 'GPIO4'], ['left', 'GPIO21'], ['left', '3V3']]);
  assert.equal(box.ESP32.x, 540);
  for (const part of ['Radar sensor', 'Screen', 'Battery']) {
    assert.equal(box[part].x, 110);
    assert.deepEqual(box[part].pins.map((p) => p.side), ['right']);
  }
  // Stacked 26 apart from y 10, each 46 + 30 + 4 high.
  assert.deepEqual(['Radar sensor', 'Screen', 'Battery'].map((p) => box[p].y), [10, 116, 222]);
  // The hub is centred in the content height (302) plus 5.
  assert.equal(box.ESP32.height, 46 + 90 + 4);
  assert.equal(box.ESP32.y, (302 - 140) / 2 + 5);
  assert.deepEqual(box.ESP32.pins.map((p) => p.y), [86 + 52, 86 + 82, 86 + 112]);
  assert.equal(lay.height, 314);
  // Every wire goes straight across: control points at the middle x.
  for (const c of lay.curves) assert.deepEqual([c.c1[0], c.c2[0], c.around], [(320 + 540) / 2, (320 + 540) / 2, false]);
});

test('equal ends make the first part in the wire list the hub, and a short stack keeps the hub at y 10', () => {
  const lay = Wiring.layout([wire('A', '1', 'B', '1')]);
  assert.equal(lay.hub, 'A');
  const hub = lay.boxes.find((b) => b.hub);
  assert.deepEqual([hub.x, hub.y, lay.height], [540, 10, Math.ceil(Math.max(10 + 80, 80 + 10) + 12)]);
});

test('wires between two parts that are not the hub go round the left, each 16 further out', () => {
  const lay = Wiring.layout([...esp32, wire('Battery', '-', 'Screen', 'GND'), wire('Battery', 'EN', 'Screen', 'VCC')]);
  const round = lay.curves.filter((c) => c.around);
  assert.deepEqual(round.map((c) => [c.c1[0], c.c2[0]]), [[70, 70], [54, 54]]);
  assert.deepEqual(round.map((c) => [c.from[0], c.to[0]]), [[110, 110], [110, 110]]);
  const screen = lay.boxes.find((b) => b.part === 'Screen');
  assert.deepEqual(screen.pins.map((p) => [p.side, p.name]), [['right', 'SDA'], ['left', 'GND'], ['left', 'VCC']]);
});

test('wire colours come from the table in any letter case, else from the spare colours by number', () => {
  const cases = [
    [{ color: 'Grey' }, 0, '#8B9499'], [{ color: 'gray' }, 4, '#8B9499'], [{ color: ' RED ' }, 1, '#E5484D'],
    [{ color: '' }, 0, '#3B82F6'], [{}, 2, '#E2B203'], [{ color: 'teal' }, 7, '#E2B203'],
    [{ color: 'constructor' }, 5, '#3B82F6'], [{ color: 3 }, 3, '#F0802B'],
  ];
  assert.deepEqual(cases.map(([w, i]) => Wiring.colorOf(w, i)), cases.map(([, , want]) => want));
  const drawn = Wiring.layout([wire('A', '1', 'B', '1'), wire('A', '2', 'B', '2'), wire('A', '3', 'B', '3')]);
  assert.equal(drawn.curves[2].color, '#E2B203');
});

test('names over 24 characters show their first 23 and an ellipsis, never half a character', () => {
  const thirty = 'GPIO_THIRTY_CHARACTERS_LONG_XY';
  assert.equal(thirty.length, 30);
  const cases = [
    [thirty, 'GPIO_THIRTY_CHARACTERS_\u2026'],
    ['x'.repeat(24), 'x'.repeat(24)],
    ['\u{1F50B}'.repeat(30), '\u{1F50B}'.repeat(23) + '\u2026'],
    ['e\u0301'.repeat(25), 'e\u0301'.repeat(23) + '\u2026'],
  ];
  assert.deepEqual(cases.map(([name]) => Wiring.cutName(name)), cases.map(([, want]) => want));
  const svg = Wiring.picture([wire('ESP32', thirty, 'Sensor', 'OUT')]);
  assert.match(svg, /GPIO_THIRTY_CHARACTERS_\u2026/);
  assert.doesNotMatch(svg, new RegExp(thirty));
});

test('record words are escaped in the picture and the list', () => {
  const hostile = [wire('<b>Hub</b>', '"x"', "Sensor's", '&', 'red')];
  hostile[0].note = '<img src=x onerror=alert(1)>';
  const svg = Wiring.picture(hostile);
  const list = Wiring.list(hostile);
  for (const text of [svg, list]) {
    assert.doesNotMatch(text, /<b>Hub|<img|"x"|Sensor's/);
    assert.match(text, /&lt;b&gt;Hub/);
  }
  assert.match(svg, /aria-label="Wiring picture\. The same wires are listed below\."/);
  assert.match(svg, /viewBox="0 0 760 /);
});
