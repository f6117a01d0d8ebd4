'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const G = require('../gadget.js');

test('typed prices', () => {
  const cases = [
    ['$1,299.00', 1299], ['1,299', 1299], ['12,95', 12.95], ['12,5', 12.5], ['12.95', 12.95],
    [' $ 4 ', 4], ['0', 0], ['.5', 0.5], ['', null], ['  ', null],
    ['abc', NaN], ['-1', NaN], ['1e3', NaN], ['0x10', NaN], ['12,950', 12950], ['1,2,3', 123],
  ];
  for (const [text, want] of cases) assert.deepEqual(G.readPrice(text), want, JSON.stringify(text));
});

test('the part dialog checks its fields in order', () => {
  const ok = { name: 'Board', price: '', qty: '1', url: '' };
  const cases = [
    [{ name: '' }, 'Type a name first.'],
    [{ name: '', price: 'abc' }, 'Type a name first.'],
    [{ price: '-1' }, 'The price has to be a number, like 12.95.'],
    [{ price: '12,95', qty: '0' }, 'How many has to be a whole number, 1 or more.'],
    [{ qty: '2.5' }, 'How many has to be a whole number, 1 or more.'],
    [{ url: 'http://shop.example.com' }, 'The link has to start with https://'],
    [{ url: 'https://localhost/x' }, 'The link has to start with https://'],
    [{ url: 'https://shop.example.com/a b' }, 'The link has to start with https://'],
    [{ url: 'https://shop.example.com/board?id=1', price: '$1,299.00', qty: '3' }, null],
  ];
  for (const [change, want] of cases) {
    assert.equal(G.partProblem(Object.assign({}, ok, change)), want, JSON.stringify(change));
  }
});

test('a new part from the dialog, and seen following the price', () => {
  const now = new Date(2026, 0, 5, 9);
  const fields = { name: 'Fan', model: '', what: '', shop: '', url: '', group: 'power', qty: '3', price: '2,5' };
  const made = G.partFromForm(null, fields, now);
  assert.deepEqual(made, {
    id: '', optional: false, maybe: false, state: 'need', note: '', seen: '2026-01-05', mine: true,
    name: 'Fan', model: '', what: '', shop: '', url: '', group: 'power', qty: 3, price: 2.5,
  });
  const old = Object.assign({}, made, { seen: '2025-12-01', state: 'have', id: 'p1' });
  assert.equal(G.partFromForm(old, Object.assign({}, fields, { name: 'Fan 2' }), now).seen, '2025-12-01');
  const repriced = G.partFromForm(old, Object.assign({}, fields, { price: '3' }), now);
  assert.deepEqual([repriced.seen, repriced.state, repriced.id], ['2026-01-05', 'have', 'p1']);
  assert.equal(G.partFromForm(old, Object.assign({}, fields, { price: '' }), now).seen, '');
});

const part = (name, more) => Object.assign({ name, group: 'brain', qty: 1, price: null, state: 'need', optional: false }, more);

test('the money lines of the top card', () => {
  const g = {
    parts: [
      part('Board', { price: 24.9 }),
      part('Screws', { price: 2.5, qty: 3, state: 'have' }),
      part('Iron', { group: 'tools', price: 30 }),
      part('Glue', { group: 'tools' }),
      part('Wire'),
      part('Buzzer', { optional: true, state: 'skip', price: 99 }),
    ],
  };
  assert.deepEqual(G.topFigures(g), {
    amount: '$54.90',
    left: 'left to buy, with 2 tools, plus 2 without a price',
    bar: (1 / 3) * 100,
    whole: 'You have 1 of 3 parts. The whole build: $32.40, before shipping and tax.',
  });
  assert.deepEqual(G.topFigures({ parts: [part('Iron', { group: 'tools', price: 1234.5 })] }), {
    amount: '$1,234.50', left: 'left to buy, with 1 tool', bar: 0,
    whole: 'You have 0 of 0 parts. The whole build: $0.00, before shipping and tax.',
  });
});

test('a part row\'s price, quantity and seen date', () => {
  const cases = [
    [part('Fan', { qty: 3, price: 2.5, seen: '2026-11-14' }), { main: '$7.50', under: '3 × $2.50, seen Nov 14' }],
    [part('Fan', { price: 2.5, seen: '' }), { main: '$2.50', under: '' }],
    [part('Fan', { price: 2.5, seen: 'yesterday' }), { main: '$2.50', under: '' }],
    [part('Fan'), { main: 'No price', under: '' }],
    [part('Iron', { group: 'tools' }), { main: '', under: '' }],
  ];
  for (const [p, want] of cases) assert.deepEqual(G.priceText(p), want, p.name);
});

test('the shop button names the shop, else the host without www.', () => {
  assert.equal(G.shopLabel({ shop: 'Maker Parts', url: 'https://www.makerparts.example.com/a' }), 'Maker Parts');
  assert.equal(G.shopLabel({ shop: ' ', url: 'https://www.makerparts.example.com/a' }), 'makerparts.example.com');
  assert.equal(G.hostOf('https://www.makerparts.example.com/a'), 'www.makerparts.example.com');
  assert.equal(G.shopLabel({ shop: '', url: 'not a link' }), '');
});

test('every part falls into exactly one section', () => {
  const cases = [
    [{ group: 'brain', optional: false }, 'need'], [{ group: 'tools', optional: true, maybe: true }, 'tools'],
    [{ group: 'power', optional: true, maybe: true }, 'maybe'], [{ group: 'power', optional: true, maybe: false }, 'add'],
  ];
  for (const [p, want] of cases) assert.equal(G.sectionOf(p), want, JSON.stringify(p));
});

test('the next part to buy is the first needed one with a link', () => {
  const g = { parts: [part('a', { state: 'have', url: 'https://x.example.com' }), part('b'), part('c', { url: 'https://c.example.com' })] };
  assert.equal(G.nextToBuy(g).name, 'c');
  assert.equal(G.nextToBuy({ parts: [part('b')] }), null);
});

test('a copy\'s preset material and name', () => {
  assert.equal(G.otherMaterial('print'), 'carbon');
  assert.equal(G.otherMaterial('carbon'), 'print');
  assert.equal(G.copyName('Tracker', 'carbon'), 'Tracker, carbon fiber');
  assert.equal(G.copyName('Tracker', 'aluminum'), 'Tracker, aluminum');
  assert.equal(G.copyName('Tracker', 'print'), 'Tracker, 3D print');
});

const gadget = (material, prices, partList) => ({ material, worth: { prices }, parts: partList });
const hundred = [part('a', { price: 60 }), part('b', { price: 20, qty: 2 }), part('tool', { group: 'tools' })];

test('the resale row, its range and the profit line', () => {
  const onlyOthers = gadget('aluminum', [{ for: 'print', low: 1, high: 2 }, { for: 'carbon', low: 3, high: 4 }], hundred);
  assert.equal(G.priceRow(onlyOthers), null);
  assert.equal(G.profitLine(onlyOthers, null), null);
  const fallback = gadget('aluminum', [{ for: 'print', low: 1, high: 2 }, { for: '', low: 5, high: 6 }], hundred);
  assert.deepEqual(G.priceRow(fallback), { for: '', low: 5, high: 6 });

  assert.equal(G.rangeText({ low: 120, high: 120 }), '$120');
  assert.equal(G.rangeText({ low: 80.5, high: 150 }), '$80.50 to $150');
  assert.equal(G.rangeText({ low: 1000, high: 2500 }), '$1,000 to $2,500');

  const cases = [
    [60, 90, 'The parts cost $100.00. That is more than it could sell for.'],
    [60, 100, 'The parts cost $100.00. That is more than it could sell for.'],
    [150, 300, 'The parts cost $100.00. That leaves $50.00 to $200.00 for the case, the box, shipping, fees, approval and your time.'],
    [80, 300, 'The parts cost $100.00. That leaves up to $200.00 for the case, the box, shipping, fees, approval and your time.'],
  ];
  for (const [low, high, want] of cases) {
    const g = gadget('print', [{ for: 'print', low, high }], hundred);
    assert.equal(G.profitLine(g, G.priceRow(g)), want, low + ' to ' + high);
  }
  const unpriced = gadget('print', [{ for: 'print', low: 150, high: 300 }], hundred.concat([part('c')]));
  assert.equal(G.profitLine(unpriced, G.priceRow(unpriced)), null);
  const nothing = gadget('print', [{ for: 'print', low: 150, high: 300 }], [part('tool', { group: 'tools', price: 5 })]);
  assert.equal(G.profitLine(nothing, G.priceRow(nothing)), null);
});
