// The printed guide's sheet from a record alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const Wiring = require('../wiring.js');
const { sheetHtml, seenDate } = require('../print.js');

const today = new Date(2026, 2, 14, 12);
const strip = (html) => html.replace(/<[^>]*>/g, '|').replace(/\|+/g, '|');

test('a gadget with nothing but a name prints the head and the four boxes only', () => {
  const html = sheetHtml({ name: 'Bare <b>', parts: [], steps: [], wires: [] }, { Wiring }, today);
  assert.equal(strip(html), '|Bare &lt;b&gt;|Partwise, March 14, 2026|Parts|0|The whole build|$0.00|Steps|0|Wires|0|');
});

test('parts: the table of the build, tools and skipped parts apart, the sum and the blank count', () => {
  const g = {
    name: 'Tracker', time: '2 hours', battery: '',
    parts: [
      { name: 'Board', qty: 2, price: 12.5, state: 'have', shop: 'Hut', url: 'https://www.hut.example.com/b', seen: '2025-03-01' },
      { name: 'Cable', price: null, state: 'need', seen: 'soon' },
      { name: 'Iron', group: 'tools', optional: true, state: 'skip', price: 30, url: 'https://tools.example.com/i' },
      { name: 'Fan', state: 'skip', maybe: true },
      { name: 'Light', state: 'skip', maybe: false },
    ],
    wires: [{ from: { part: 'Board', pin: 'G1' }, to: { part: 'Cable', pin: 'A' } }],
  };
  const text = strip(sheetHtml(g, { Wiring }, today));
  for (const want of ['|Parts|2|', '|The whole build|$25.00 +|', '|Time to build|2 hours|', '|Wires|1|',
    '|Board × 2|', '|hut.example.com/b|', '|$25.00|Mar 1, 2025|', '|Together, before shipping and tax (1 without a price)|$25.00|',
    '|Tools|What you need to put it together. Tick what you have.|', '|You might need|', '|Fan|', '|You could add|', '|Light|',
    '|Iron|Optional|']) {
    assert.ok(text.includes(want), want + ' in ' + text);
  }
  // A brief table shows no link address, and a date that is none prints nothing.
  assert.ok(!text.includes('tools.example.com/i'));
  assert.ok(!text.includes('soon'));
  // Only the first brief table has the head row.
  const briefs = sheetHtml(g, { Wiring }, today).split('p-briefs')[1];
  assert.equal(briefs.split('<thead>').length - 1, 1);
});

test('the case in print without a printer has an empty last column; tips and shops follow the material', () => {
  const g = { name: 'C', material: 'print', parts: [], case: {
    pieces: [{ name: 'Shell', what: 'Holds it', plastic: true }],
    tips: [{ title: 'Any', body: 'a' }, { title: 'Carbon only', for: 'carbon' }, { title: 'Print only', for: 'print' }],
    shops: [{ name: 'Mill', for: 'carbon' }, { name: 'Printers', for: 'print', url: 'https://p.example.com' }],
  } };
  const html = sheetHtml(g, {}, today);
  const text = strip(html);
  assert.ok(text.includes('|The case, as a 3D print|'));
  assert.ok(html.includes('<th>Size</th><th></th></tr>') && html.includes('<td>Holds it</td><td></td><td></td></tr>'), html);
  assert.ok(text.includes('|Any|') && text.includes('|Print only|') && !text.includes('Carbon only'));
  assert.ok(text.includes('|Printers|') && !text.includes('Mill'));
  const carbon = strip(sheetHtml(Object.assign({}, g, { material: 'carbon' }), {}, today));
  assert.ok(carbon.includes('|The case, in matte or satin carbon fiber|') && carbon.includes('|Made of|') && carbon.includes('|Plastic|'));
});

test('seen dates: only year-month-day that is a real day', () => {
  assert.deepEqual(['2025-03-14', '2025-02-30', '2025-3-14', 'soon', null].map(seenDate),
                   ['Mar 14, 2025', '', '', '', '']);
});
