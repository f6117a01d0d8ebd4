// The home page's money format, the cover style and the card status lines.
const test = require('node:test');
const assert = require('node:assert/strict');
const { money, pic, status, barWidth } = require('../home.js');

test('money writes dollars with US grouping and two decimals', () => {
  const cases = [[1234.5, '$1,234.50'], [0, '$0.00'], [16.5, '$16.50'], [1234567.891, '$1,234,567.89'],
    [0.005, '$0.01'], [null, '$0.00'], [NaN, '$0.00']];
  assert.deepEqual(cases.map(([n]) => money(n)), cases.map(([, want]) => want));
});

test('pic keeps every link inside the style', () => {
  const cases = [
    ['https://localhost/__file//tmp/a b/cover.jpg?12', "background-image:url(&#39;https://localhost/__file//tmp/a%20b/cover.jpg?12&#39;)"],
    // An apostrophe, a quote and angle brackets can't end the url() or the attribute.
    ["x');background:red;('", 'background-image:url(&#39;x%27);background:red;(%27&#39;)'],
    ['a"><script>', 'background-image:url(&#39;a%22%3E%3Cscript%3E&#39;)'],
    // A broken escape is kept as text, not thrown.
    ['/c%zz.jpg', 'background-image:url(&#39;/c%25zz.jpg&#39;)'],
    ['/already%20encoded.jpg', 'background-image:url(&#39;/already%20encoded.jpg&#39;)'],
    [null, 'background-image:url(&#39;&#39;)'],
  ];
  assert.deepEqual(cases.map(([link]) => pic(link)), cases.map(([, want]) => want));
  for (const [link] of cases) assert.doesNotMatch(pic(link), /['"<>]/);
});

test('a card reads the first status that holds', () => {
  const cases = [
    [{ waiting: true, parts: 0, have: 0, need: 0 }, 'No parts list yet'],
    [{ waiting: false, parts: 4, have: 4, need: 0, left: 0 }, 'You have every part'],
    [{ waiting: false, parts: 4, have: 0, ordered: 4, need: 0, left: 0 }, 'Everything is ordered'],
    [{ waiting: false, parts: 3, have: 0, need: 3, left: 16.5, unpriced: 1 }, '$16.50 left to buy, 1 without a price'],
    [{ waiting: false, parts: 5, have: 2, need: 2, left: 1299, unpriced: 0 }, '$1,299.00 left to buy'],
  ];
  assert.deepEqual(cases.map(([card]) => status(card)), cases.map(([, want]) => want));
});

test('the bar fills to the parts at hand', () => {
  assert.deepEqual([{ parts: 0, have: 0 }, { parts: 4, have: 1 }, { parts: 3, have: 3 }].map(barWidth), [0, 25, 100]);
});
