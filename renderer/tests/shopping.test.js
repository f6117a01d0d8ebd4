// The shopping list's shops: grouping, their order and the sub-line.
const test = require('node:test');
const assert = require('node:assert/strict');
const { groupRows, subLine } = require('../shopping.js');

const row = (gadget, part) => ({ gadget: { id: gadget, name: 'Gadget ' + gadget }, part });

test('rows group by shop, else the link\'s host, else no shop; bigger shops first, ties in first-seen order', () => {
  const rows = [
    row('a', { id: '1', name: 'Screen', shop: 'Pixel Hut' }),
    row('a', { id: '2', name: 'Bolts', url: 'https://www.boltbin.example.com/m3' }),
    row('b', { id: '3', name: 'Cable', shop: 'Wire Co' }),
    row('a', { id: '4', name: 'Glue' }),
    row('b', { id: '5', name: 'Board', shop: '  Pixel Hut ' }),
    row('b', { id: '6', name: 'Nuts', shop: '', url: 'https://boltbin.example.com/nuts' }),
    row('a', { id: '7', name: 'Tape', url: 'not a link' }),
    row('b', { id: '8', name: 'Case', shop: 'Pixel Hut' }),
  ];
  const shops = groupRows(rows);
  assert.deepEqual(shops.map((s) => [s.name, s.rows.map((r) => r.part.id)]), [
    ['Pixel Hut', ['1', '5', '8']],
    ['boltbin.example.com', ['2', '6']],
    ['No shop yet', ['4', '7']],
    ['Wire Co', ['3']],
  ]);
  // One shop shared by two gadgets keeps each row's own gadget.
  assert.deepEqual(shops[0].rows.map((r) => r.gadget.id), ['a', 'b', 'b']);
});

test('a shop\'s cost and the sub-line count price times quantity, and the parts without a price', () => {
  const rows = [
    row('a', { id: '1', name: 'Screen', shop: 'Hut', price: 12.5, qty: 2 }),
    row('a', { id: '2', name: 'Board', shop: 'Hut', price: 1000 }),
    row('b', { id: '3', name: 'Bolt', shop: 'Bin', price: null, qty: 4 }),
  ];
  const shops = groupRows(rows);
  assert.deepEqual(shops.map((s) => [s.name, s.cost]), [['Hut', 1025], ['Bin', 0]]);
  assert.equal(subLine(rows, shops), '3 parts from 2 shops: $1,025.00 before shipping and tax, plus 1 without a price.');
  assert.equal(subLine(rows.slice(0, 1), groupRows(rows.slice(0, 1))), '1 part from 1 shop: $25.00 before shipping and tax.');
  assert.equal(subLine([], []), 'Parts you still need show up here.');
});
