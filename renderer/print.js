// The print page: one gadget drawn as a build guide on Letter paper, in a
// hidden window the app prints to PDF. It asks for its gadget, draws it,
// waits for the pictures and the font, and says how much it drew; 0 tells
// the app the guide failed. The sheet's markup also loads under node.
(function () {
  'use strict';
  const inPage = typeof window !== 'undefined';

  // Its own escaping and money: this page loads no ui.js.
  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  const dollars = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  function money(n) {
    const v = finite(Number(n));
    return '$' + dollars.format(v === null ? 0 : v);
  }

  const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);
  const words = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v)).trim();
  const qtyOf = (p) => { const q = finite(p.qty); return q !== null && q > 0 ? q : 1; };
  const costOf = (p) => (finite(p.price) !== null ? p.price * qtyOf(p) : 0);
  const isTool = (p) => p.group === 'tools';

  // "seen" as a US date, read at noon so no time zone moves its day.
  function seenDate(seen) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(words(seen));
    if (!m) return '';
    const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
    if (d.getMonth() !== Number(m[2]) - 1 || d.getDate() !== Number(m[3])) return '';
    return d.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
  }

  function linkHtml(url, text) {
    const href = words(url);
    if (!/^https:\/\/[^\s]+$/i.test(href)) return esc(text || href);
    const shown = text || href.replace(/^https:\/\//i, '').replace(/^www\./i, '');
    return '<a href="' + esc(href) + '">' + esc(shown) + '</a>';
  }
  const address = (url) => words(url).replace(/^https:\/\//i, '').replace(/^www\./i, '');

  const MATERIAL_WORDS = { carbon: 'in matte or satin carbon fiber', aluminum: 'in aluminum' };
  const MATERIAL_LABEL = { carbon: 'Carbon fiber', aluminum: 'Aluminum' };
  const materialOf = (g) => (g.material === 'carbon' || g.material === 'aluminum' ? g.material : 'print');

  const tick = (on) => '<span class="p-tick' + (on ? ' on' : '') + '"></span>';

  function box(title, value) {
    return '<div class="p-box"><div class="p-box-title">' + esc(title) + '</div><div class="p-box-value">' + esc(value) + '</div></div>';
  }

  // One row of the parts table; a brief table leaves the link addresses out.
  function partRow(p, brief) {
    const qty = qtyOf(p);
    const under = [];
    if (isTool(p) && p.optional) under.push('Optional');
    if (words(p.model)) under.push(words(p.model));
    let shop;
    if (words(p.url)) {
      shop = linkHtml(p.url, words(p.shop) || 'Open the shop') +
        (brief ? '' : '<div class="p-under p-address">' + esc(address(p.url)) + '</div>');
    } else {
      shop = esc(words(p.shop));
    }
    const priced = finite(p.price) !== null;
    const date = seenDate(p.seen);
    return '<tr><td class="p-tick-cell">' + tick(p.state === 'have') + '</td>' +
      '<td><b>' + esc(p.name) + (qty > 1 ? ' \u00d7 ' + esc(qty) : '') + '</b>' +
      (under.length ? '<div class="p-under">' + esc(under.join('. ')) + '</div>' : '') + '</td>' +
      '<td>' + esc(p.what) + (words(p.note) ? '<div class="p-under">' + esc(p.note) + '</div>' : '') + '</td>' +
      '<td>' + shop + '</td>' +
      '<td class="p-price">' + (priced ? esc(money(costOf(p))) : '') + (date ? '<div class="p-under">' + esc(date) + '</div>' : '') + '</td></tr>';
  }

  const PARTS_HEAD = '<thead><tr><th class="p-tick-cell"></th><th>Part</th><th>What it is for</th><th>Shop</th>' +
    '<th class="p-price">Price seen</th></tr></thead>';

  function section(cls, title, body) {
    return '<section class="p-section' + (cls ? ' ' + cls : '') + '"><h2>' + esc(title) + '</h2>' + body + '</section>';
  }

  function cardsHtml(items) {
    return '<div class="p-cols">' + items.map((f) => '<div class="p-col"><h3>' + esc(f.title || f.name) + '</h3>' +
      (words(f.what) ? '<p>' + esc(f.what) + '</p>' : '') + (words(f.body) ? '<p>' + esc(f.body) + '</p>' : '') +
      (words(f.url) ? '<p class="p-link">' + linkHtml(f.url) + '</p>' : '') + '</div>').join('') + '</div>';
  }

  // The whole guide, top to bottom. `draw` holds the diagram and wiring
  // drawers when they are there; `today` is the date in the head.
  function sheetHtml(g, draw, today) {
    const D = draw && draw.Diagram;
    const W = draw && draw.Wiring;
    const parts = list(g.parts);
    const build = parts.filter((p) => p.state !== 'skip' && !isTool(p));
    const tools = parts.filter(isTool);
    const skipped = parts.filter((p) => p.state === 'skip' && !isTool(p));
    const maybe = skipped.filter((p) => p.maybe === true);
    const add = skipped.filter((p) => p.maybe !== true);
    const sum = build.reduce((s, p) => s + costOf(p), 0);
    const blank = build.filter((p) => finite(p.price) === null).length;
    const steps = list(g.steps);
    const wires = list(g.wires);
    const out = [];

    out.push('<header class="p-head"><div class="p-head-text"><h1>' + esc(g.name) + '</h1>' +
      (words(g.about) ? '<p class="p-about">' + esc(g.about) + '</p>' : '') + '</div>' +
      '<div class="p-made">Partwise, ' + esc(today.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' })) +
      '</div></header>');

    out.push('<div class="p-boxes">' +
      box('Parts', String(build.length)) +
      box('The whole build', money(sum) + (blank ? ' +' : '')) +
      (words(g.time) ? box('Time to build', words(g.time)) : box('Steps', String(steps.length))) +
      (words(g.battery) ? box('One charge lasts', words(g.battery)) : box('Wires', String(wires.length))) + '</div>');

    if (g.video && words(g.video.url)) out.push('<p class="p-video">The video: ' + linkHtml(g.video.url) + '</p>');

    if (D && D.any(g)) {
      out.push(section('p-apart', 'How it goes together',
        '<p class="p-note">Pulled apart, from the front to the back. Blocks in the right proportions, not photos.</p>' +
        '<div class="p-drawing">' + D.apart(g) + '</div><div class="p-legend">' + D.legend(g) + '</div>'));
      out.push(section('p-page p-closed', 'Closed', '<div class="p-drawing">' + D.closed(g) + '</div>'));
    } else if (words(g.cover)) {
      out.push('<div class="p-cover"><img src="' + esc(g.cover) + '" alt=""></div>');
    }

    if (wires.length && W) {
      out.push(section('p-wiring', 'Wiring', '<div class="p-wiring-pic">' + W.picture(wires) + '</div>' + W.list(wires)));
    }

    if (build.length) {
      const total = '<tr class="p-total"><td></td><td colspan="3">Together, before shipping and tax' +
        (blank ? ' (' + blank + ' without a price)' : '') + '</td><td class="p-price">' + esc(money(sum)) + '</td></tr>';
      out.push(section('p-page', 'Parts', '<table class="p-table p-parts">' + PARTS_HEAD + '<tbody>' +
        build.map((p) => partRow(p, false)).join('') + total + '</tbody></table>'));
    }

    const briefs = [
      ['Tools', 'What you need to put it together. Tick what you have.', tools],
      ['You might need', 'Only for some people. Each one says when.', maybe],
      ['You could add', 'Extras. The gadget works without them.', add],
    ].filter(([, , rows]) => rows.length);
    if (briefs.length) {
      out.push('<section class="p-section p-briefs' + (tools.length || skipped.length ? ' p-page' : '') + '">' +
        briefs.map(([title, line, rows], i) => '<div class="p-brief"><h2>' + esc(title) + '</h2><p class="p-note">' + esc(line) + '</p>' +
          '<table class="p-table p-parts">' + (i === 0 ? PARTS_HEAD : '') + '<tbody>' + rows.map((p) => partRow(p, true)).join('') +
          '</tbody></table></div>').join('') + '</section>');
    }

    if (steps.length) {
      const pics = D ? D.steps(g) : [];
      const note = pics.some(Boolean) ? '<p class="p-note">In each picture, the green parts are the ones in that step.</p>' : '';
      out.push(section('p-page', 'Steps', note + steps.map((s, i) => '<div class="p-step">' + tick(s.done === true) +
        '<span class="p-step-num">' + (i + 1) + '</span><div class="p-step-text">' + esc(s.text) + '</div>' +
        (pics[i] ? '<div class="p-step-pic">' + pics[i] + '</div>' : '') + '</div>').join('')));
    }

    const kase = g.case && typeof g.case === 'object' ? g.case : null;
    if (kase) {
      const material = materialOf(g);
      const printer = kase.printer && typeof kase.printer === 'object' ? kase.printer : null;
      const pieces = list(kase.pieces);
      let lastHead = '';
      if (material !== 'print') lastHead = 'Made of';
      else if (printer) lastHead = 'Fits the ' + (words(printer.name) || 'printer');
      const lastCell = (piece) => {
        if (material !== 'print') return piece.plastic ? 'Plastic' : MATERIAL_LABEL[material];
        if (!printer || !D) return '';
        const fits = D.fits(piece.size, printer.bed);
        return fits === true ? 'Yes' : fits === false ? 'No' : '';
      };
      let body = words(kase.note) ? '<p>' + esc(kase.note) + '</p>' : '';
      if (pieces.length) {
        body += '<table class="p-table p-pieces"><thead><tr><th class="p-tick-cell"></th><th>Piece</th><th>What it does</th><th>Size</th>' +
          '<th>' + esc(lastHead) + '</th></tr></thead><tbody>' + pieces.map((piece) => '<tr><td class="p-tick-cell">' + tick(false) +
          '</td><td><b>' + esc(piece.name) + '</b></td><td>' + esc(piece.what) + '</td><td>' + esc(D ? D.size(piece.size) : '') +
          '</td><td>' + esc(lastCell(piece)) + '</td></tr>').join('') + '</tbody></table>';
      }
      const tips = list(kase.tips).filter((t) => !words(t.for) || t.for === material);
      const shops = list(kase.shops).filter((s) => s.for === material);
      if (tips.length) body += '<h3 class="p-sub">Before you make it</h3>' + cardsHtml(tips);
      if (shops.length) body += '<h3 class="p-sub">Shops that can make it</h3>' + cardsHtml(shops);
      out.push(section('p-page', 'The case, ' + (MATERIAL_WORDS[material] || 'as a 3D print'), body));
    }

    const facts = list(g.facts);
    if (facts.length) out.push(section('p-page', 'Good to know', cardsHtml(facts)));
    return out.join('');
  }

  if (!inPage) {
    module.exports = { sheetHtml, seenDate, money, esc };
    return;
  }

  // ---- in the page ----

  // The sheet of one gadget; the page's title becomes the PDF's title.
  function draw(g) {
    const sheet = document.getElementById('sheet');
    if (typeof g.name === 'string') document.title = g.name;
    sheet.innerHTML = sheetHtml(g, { Diagram: window.Diagram, Wiring: window.Wiring }, new Date());
    return sheet.getElementsByTagName('*').length;
  }

  // Every picture decoded, a broken one taken out; answers what is drawn.
  async function settle() {
    const sheet = document.getElementById('sheet');
    await Promise.all(Array.from(sheet.querySelectorAll('img'), (img) =>
      img.decode().catch(() => img.remove())));
    return sheet.getElementsByTagName('*').length;
  }

  async function run() {
    let drawn = 0;
    const gadgets = window.app && window.app.gadgets;
    try {
      const answer = await gadgets.sheet();
      const g = answer && answer.gadget && typeof answer.gadget === 'object' ? answer.gadget : null;
      if (g) {
        draw(g);
        drawn = await settle();
      }
      await document.fonts.load('400 12px "DM Sans"');
      await document.fonts.ready;
    } catch (err) {
      console.error('the guide could not be drawn: ' + (err && err.message ? err.message : err));
      drawn = 0;
    }
    if (gadgets && typeof gadgets.drawn === 'function') {
      try { await gadgets.drawn(drawn); } catch (err) { console.error(String(err && err.message ? err.message : err)); }
    }
  }

  window.Guide = { draw, settle };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
