// The shopping list: every part still needed, of every gadget, shop by shop,
// with a button that marks a part as ordered. The grouping and the figures
// also load under node, for their tests.
(function () {
  'use strict';
  const inPage = typeof window !== 'undefined';
  const { esc } = inPage ? window : require('./ui.js');
  const money = inPage ? (n) => window.Home.money(n) : require('./home.js').money;

  const NO_SHOP = 'No shop yet';

  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const qtyOf = (part) => { const q = num(part.qty); return q !== null && q > 0 ? q : 1; };
  const priced = (part) => num(part.price) !== null;
  const costOf = (part) => (priced(part) ? part.price * qtyOf(part) : 0);
  const text = (v) => (typeof v === 'string' ? v.trim() : '');

  function hostOf(link) {
    try {
      const host = new URL(text(link)).hostname;
      return host.replace(/^www\./i, '');
    } catch (_) {
      return '';
    }
  }

  function shopOf(part) {
    return text(part.shop) || hostOf(part.url) || NO_SHOP;
  }

  // Rows by shop, the shops with most rows first; shops with as many rows
  // keep the order in which they first appear (the sort is stable).
  function groupRows(rows) {
    const shops = new Map();
    for (const row of Array.isArray(rows) ? rows : []) {
      if (!row || !row.part || typeof row.part !== 'object') continue;
      const name = shopOf(row.part);
      if (!shops.has(name)) shops.set(name, { name, rows: [], cost: 0 });
      const shop = shops.get(name);
      shop.rows.push(row);
      shop.cost += costOf(row.part);
    }
    return Array.from(shops.values()).sort((a, b) => b.rows.length - a.rows.length);
  }

  const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);

  function subLine(rows, shops) {
    if (!rows.length) return 'Parts you still need show up here.';
    const total = rows.reduce((sum, r) => sum + costOf(r.part), 0);
    const blank = rows.filter((r) => !priced(r.part)).length;
    return plural(rows.length, 'part', 'parts') + ' from ' + plural(shops.length, 'shop', 'shops') + ': ' +
      money(total) + ' before shipping and tax' + (blank ? ', plus ' + blank + ' without a price' : '') + '.';
  }

  function rowHtml(row) {
    const part = row.part;
    const gadget = row.gadget || {};
    const qty = qtyOf(part);
    const what = text(part.model) || text(part.what);
    const under = [];
    if (what) under.push('<span data-raw="">' + esc(what) + '</span>');
    under.push('for <span data-raw="">' + esc(gadget.name) + '</span>');
    const link = text(part.url);
    return '<div class="shop-row" data-gadget="' + esc(gadget.id) + '" data-part="' + esc(part.id) + '">' +
      '<div class="shop-row-text"><div class="shop-row-name"><span data-raw="">' + esc(part.name) + '</span>' +
      (qty > 1 ? ' \u00d7 ' + esc(qty) : '') + '</div>' +
      '<div class="shop-row-sub">' + under.join(', ') + '</div></div>' +
      '<div class="shop-row-price">' + (priced(part) ? esc(money(costOf(part))) : 'No price') + '</div>' +
      '<div class="shop-row-acts">' +
      (link ? '<button type="button" class="btn small" data-open-url="' + esc(link) + '">Open</button>' : '') +
      '<button type="button" class="btn small" data-ordered="">Ordered</button></div></div>';
  }

  function shopHtml(shop) {
    return '<section class="card shop-card"><div class="shop-head"><h2 data-raw="">' + esc(shop.name) + '</h2>' +
      '<span class="shop-cost">' + esc(money(shop.cost)) + '</span></div>' +
      shop.rows.map(rowHtml).join('') + '</section>';
  }

  const EMPTY = '<div class="empty-state"><h2>Nothing to buy</h2><p>Open a gadget and mark the parts you need.</p>' +
    '<button type="button" class="btn primary" data-goto="home">Your gadgets</button></div>';

  const pure = { groupRows, shopOf, hostOf, subLine, costOf, NO_SHOP };
  if (!inPage) {
    module.exports = pure;
    return;
  }

  // ---- in the page ----

  const ask = (...args) => window.Home.ask(...args);

  function setCount(n) {
    const badge = document.getElementById('shopping-count');
    if (!badge) return;
    badge.textContent = n > 0 ? String(n) : '';
    badge.hidden = !(n > 0);
  }

  let turn = 0;
  async function draw() {
    const mine = ++turn;
    if (window.Gadget && window.Gadget.settled) {
      try { await window.Gadget.settled; } catch (_) { /* its own toast said so */ }
    }
    const answer = await ask('shopping');
    if (!answer || mine !== turn) return;
    const rows = Array.isArray(answer.list) ? answer.list : [];
    setCount(rows.length);
    const shops = groupRows(rows);
    const sub = document.getElementById('shopping-sub');
    if (sub) sub.textContent = subLine(rows, shops);
    const list = document.getElementById('shopping-list');
    if (list) list.innerHTML = rows.length ? shops.map(shopHtml).join('') : EMPTY;
  }

  // Marks of quick clicks run one after another per gadget, each on the
  // record the last one saved, so a second mark never undoes the first.
  const queues = new Map();
  function markOrdered(gadgetId, partId) {
    const before = queues.get(gadgetId) || Promise.resolve();
    const next = before.then(async () => {
      const opened = await ask('open', gadgetId);
      if (!opened || !opened.gadget) return;
      const record = opened.gadget;
      const part = (Array.isArray(record.parts) ? record.parts : []).find((p) => p && p.id === partId);
      if (!part) return;
      part.state = 'ordered';
      const saved = await ask('save', record);
      if (saved) toast([{ raw: part.name }, ': ordered.']);
    });
    const settled = next.catch(() => {});
    queues.set(gadgetId, settled);
    settled.then(() => { if (queues.get(gadgetId) === settled) queues.delete(gadgetId); });
    return next;
  }

  document.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    const button = el && el.closest('#shopping-list [data-ordered]');
    if (!button || button.disabled) return;
    const row = button.closest('.shop-row');
    button.disabled = true;
    // Drawn again whatever happened, so the side menu's count follows too.
    markOrdered(row.getAttribute('data-gadget'), row.getAttribute('data-part')).finally(() => draw());
  });

  document.addEventListener('view', (e) => { if (e.detail === 'shopping') draw(); });

  window.Shopping = { draw, groupRows };
})();
