// The shopping list from the seeded gadget and a second one that shares a
// shop: one card per shop, most rows first, each row saying whom it is for,
// the sub-line's figures, and Ordered: two quick clicks both stick, the part
// leaves the list and the side menu's count goes down; a row whose gadget
// was removed meanwhile shows the error and the list is drawn again.
// Pictures in light and dark, at the first size and at the smallest, where
// the side menu's count must stay clear of the cart icon.
await t.until(() => document.documentElement.classList.contains('fr-ready'), 'the frame to start');
await t.until(async () => (await t.call('gadgets:list')).list.length > 0, 'the seeded gadget');
const seeded = (await t.call('gadgets:list')).list[0];
const first = (await t.call('gadgets:shopping')).list;
await t.check('the seeded gadget has parts to buy', first.length > 1, first.length);

// A second gadget: one part from the seeded gadget's first shop, one from nowhere.
const shared = first.find((r) => r.part.shop);
const made = (await t.call('gadgets:new', { video: '', want: '', name: 'Bench <i>lamp</i>' })).gadget;
await t.call('gadgets:save', Object.assign({}, made, { parts: [
  { name: 'Spare board', shop: shared.part.shop, price: 4.5, qty: 2, state: 'need' },
  { name: 'Glue', state: 'need' },
] }));
const rows = (await t.call('gadgets:shopping')).list;

setView('shopping');
const list = document.querySelector('#shopping-list');
const badge = document.querySelector('#shopping-count');
await t.until(() => list.querySelectorAll('.shop-row').length === rows.length, 'a row per part still needed');
const cards = () => [...list.querySelectorAll('.shop-card')];
const counts = cards().map((c) => c.querySelectorAll('.shop-row').length);
await t.equal('shops with more rows come first', counts, [...counts].sort((a, b) => b - a));
await t.equal('the side menu counts the rows', [badge.hidden, badge.textContent], [false, String(rows.length)]);
await t.check('the sub-line counts the parts and the shops',
              document.querySelector('#shopping-sub').textContent.startsWith(rows.length + ' parts from ' + cards().length + ' shop'),
              document.querySelector('#shopping-sub').textContent);

const cardOf = (name) => cards().find((c) => c.querySelector('h2').textContent === name);
const sharedCard = cardOf(shared.part.shop);
const fors = [...sharedCard.querySelectorAll('.shop-row-sub')].map((s) => s.textContent);
await t.check('one shop card holds the rows of both gadgets, each saying whom it is for',
              fors.some((f) => f.endsWith('for ' + seeded.name)) && fors.includes('for Bench <i>lamp</i>'), fors);
const spare = [...sharedCard.querySelectorAll('.shop-row')].find((r) => r.textContent.includes('Spare board'));
await t.equal('a row with its quantity and the cost of all of them',
              [spare.querySelector('.shop-row-name').textContent, spare.querySelector('.shop-row-price').textContent],
              ['Spare board \u00d7 2', '$9.00']);
const nowhere = cardOf('No shop yet');
await t.check('a part without a shop or a link is under No shop yet',
              nowhere && nowhere.textContent.includes('Glue') && nowhere.querySelector('.shop-row-price').textContent === 'No price');

// The count never covers the cart icon: beside the row's name in the open
// menu, at the icon's top right corner in the tucked one (the smallest window
// tucks it), and always inside the side menu.
const cartIcon = badge.parentElement.querySelector('svg');
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
for (const theme of ['light', 'dark']) {
  await t.call('settings:set', { theme });
  await t.until(() => matchMedia('(prefers-color-scheme: dark)').matches === (theme === 'dark'), 'the ' + theme + ' set');
  for (const [w, h] of [[1240, 800], [680, 560]]) {
    await t.size(w, h);
    await t.until(() => window.innerWidth === w && document.documentElement.classList.contains('fr-tucked') === (w <= 760),
                  'the window at ' + w);
    await t.sleep(450);
    const b = box(badge), icon = box(cartIcon), side = box(document.querySelector('#side'));
    await t.check('the count is clear of the cart icon, ' + theme + ' at ' + w,
                  apart(b, icon) && b.left >= side.left && b.right <= side.right, { badge: b, icon, side });
    await t.shot('shopping/list-' + theme + (w === 1240 ? '' : '-' + w));
  }
}
await t.call('settings:set', { theme: 'light' });
await t.size(1240, 800);
await t.until(() => window.innerWidth === 1240, 'the window back at 1240');

// Two quick Ordered clicks on two parts of the seeded gadget.
const seededRows = [...list.querySelectorAll('.shop-row')].filter((r) => r.getAttribute('data-gadget') === seeded.id).slice(0, 2);
const ids = seededRows.map((r) => r.getAttribute('data-part'));
for (const r of seededRows) r.querySelector('[data-ordered]').click();
await t.until(() => badge.textContent === String(rows.length - 2), 'the count to go down by two');
await t.until(() => list.querySelectorAll('.shop-row').length === rows.length - 2, 'the two rows to go');
const record = (await t.call('gadgets:open', seeded.id)).gadget;
await t.equal('both marks were saved', record.parts.filter((p) => ids.includes(p.id)).map((p) => p.state), ['ordered', 'ordered']);
await t.check('the toast names the part', document.querySelector('#toast').textContent.endsWith(': ordered.'),
              document.querySelector('#toast').textContent);

// The second gadget is removed behind the page's back.
await t.call('gadgets:remove', made.id);
const gone = list.querySelector('.shop-row[data-gadget="' + CSS.escape(made.id) + '"] [data-ordered]');
gone.click();
await t.until(() => document.querySelector('#toast.error'), 'the error toast');
await t.equal('the error says the gadget is gone', document.querySelector('#toast .toast-text').textContent,
              'That gadget isn\'t there any more.');
await t.until(() => !list.querySelector('.shop-row[data-gadget="' + CSS.escape(made.id) + '"]'), 'the list drawn again');
