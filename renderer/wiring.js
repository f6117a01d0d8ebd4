// The wiring picture: a gadget's wires pin to pin, as boxes and curves,
// and the same wires as a list. The part with the most wire ends is the hub
// at the right; every other part stacks at the left, facing it. Used on the
// gadget page and in the printed guide; the layout also loads under node.
(function () {
  'use strict';
  // Its own escaping: the print page draws with it and loads no ui.js.
  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  const WIDTH = 760;
  const BOX_W = 210;
  const PIN_ROW = 30;
  const FIRST_PIN = 46;
  const PIN_DROP = 6;
  const STACK_GAP = 26;
  const LEFT_X = 110;
  const HUB_X = WIDTH - BOX_W - 10;
  const TOP = 10;
  const NAME_MAX = 24;
  const TITLE = 'Wiring picture. The same wires are listed below.';

  const COLORS = {
    red: '#E5484D',
    black: '#3A3F42',
    green: '#3FA34D',
    yellow: '#E2B203',
    blue: '#3B82F6',
    orange: '#F0802B',
    white: '#F2F2F2',
    purple: '#8E5BD6',
    brown: '#8A5A33',
    gray: '#8B9499',
    grey: '#8B9499',
  };
  const SPARE = ['#3B82F6', '#3FA34D', '#E2B203', '#F0802B', '#8E5BD6'];

  function colorOf(wire, i) {
    const word = wire && typeof wire.color === 'string' ? wire.color.trim().toLowerCase() : '';
    if (Object.prototype.hasOwnProperty.call(COLORS, word)) return COLORS[word];
    const n = Number.isInteger(i) && i >= 0 ? i : 0;
    return SPARE[n % SPARE.length];
  }

  // Whole characters as the person sees them, so a cut never splits one.
  const segmenter = typeof Intl === 'object' && Intl.Segmenter ? new Intl.Segmenter('en', { granularity: 'grapheme' }) : null;
  function characters(text) {
    return segmenter ? Array.from(segmenter.segment(text), (s) => s.segment) : Array.from(text);
  }
  function cutName(text) {
    const s = text == null ? '' : String(text);
    const chars = characters(s);
    return chars.length > NAME_MAX ? chars.slice(0, NAME_MAX - 1).join('') + '\u2026' : s;
  }

  const endOf = (v) => ({
    part: v && v.part != null ? String(v.part) : '',
    pin: v && v.pin != null ? String(v.pin) : '',
  });

  // Boxes, pins and curves for a list of wires, in picture units.
  function layout(wires) {
    const list = (Array.isArray(wires) ? wires : []).map((w) => ({ from: endOf(w && w.from), to: endOf(w && w.to), wire: w }));
    const ends = new Map();
    for (const w of list) for (const e of [w.from, w.to]) ends.set(e.part, (ends.get(e.part) || 0) + 1);
    let hub = null;
    for (const [part, n] of ends) if (hub === null || n > ends.get(hub)) hub = part;

    const boxes = new Map();
    const boxOf = (part) => {
      if (!boxes.has(part)) boxes.set(part, { part, hub: part === hub, pins: [], x: 0, y: 0, height: 0 });
      return boxes.get(part);
    };
    const pinOf = (box, side, name) => {
      let pin = box.pins.find((p) => p.side === side && p.name === name);
      if (!pin) { pin = { side, name, index: box.pins.length, x: 0, y: 0 }; box.pins.push(pin); }
      return pin;
    };
    for (const w of list) { boxOf(w.from.part); boxOf(w.to.part); }
    const sideFor = (end, other) => (end.part === hub ? 'left' : other.part === hub ? 'right' : 'left');
    const joined = list.map((w) => ({
      wire: w,
      a: pinOf(boxOf(w.from.part), sideFor(w.from, w.to), w.from.pin),
      b: pinOf(boxOf(w.to.part), sideFor(w.to, w.from), w.to.pin),
    }));

    let y = TOP;
    let stackBottom = 0;
    for (const box of boxes.values()) {
      box.height = FIRST_PIN + PIN_ROW * box.pins.length + 4;
      if (box.hub) continue;
      box.x = LEFT_X;
      box.y = y;
      stackBottom = y + box.height;
      y += box.height + STACK_GAP;
    }
    const hubBox = hub === null ? null : boxes.get(hub);
    const content = Math.max(stackBottom, hubBox ? hubBox.height + 10 : 0);
    if (hubBox) {
      hubBox.x = HUB_X;
      hubBox.y = Math.max(TOP, (content - hubBox.height) / 2 + 5);
    }
    for (const box of boxes.values()) {
      for (const pin of box.pins) {
        pin.x = pin.side === 'left' ? box.x : box.x + BOX_W;
        pin.y = box.y + FIRST_PIN + PIN_ROW * pin.index + PIN_DROP;
      }
    }

    let around = 0;
    const curves = joined.map(({ wire, a, b }, i) => {
      const roundLeft = wire.from.part !== hub && wire.to.part !== hub && a.side === 'left' && b.side === 'left';
      let c1;
      let c2;
      if (roundLeft) {
        const x = LEFT_X - 40 - (around % 4) * 16;
        around += 1;
        c1 = x;
        c2 = x;
      } else {
        c1 = (a.x + b.x) / 2;
        c2 = c1;
      }
      return { from: [a.x, a.y], c1: [c1, a.y], c2: [c2, b.y], to: [b.x, b.y], color: colorOf(wire.wire, i), around: roundLeft };
    });

    return { hub, boxes: Array.from(boxes.values()), curves, width: WIDTH, height: Math.ceil(content + 12) };
  }

  const n = (v) => String(Math.round(v * 100) / 100);

  function picture(wires) {
    const lay = layout(wires);
    const out = [];
    out.push('<svg class="wiring-picture" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + lay.width + ' ' + lay.height +
      '" width="' + lay.width + '" height="' + lay.height + '" role="img" aria-label="' + esc(TITLE) + '">');
    out.push('<title>' + esc(TITLE) + '</title>');
    out.push('<g data-raw="">');
    for (const box of lay.boxes) {
      out.push('<g class="wr-box' + (box.hub ? ' wr-hub' : '') + '">');
      out.push('<rect x="' + n(box.x) + '" y="' + n(box.y) + '" width="' + BOX_W + '" height="' + n(box.height) +
        '" rx="16" style="fill:var(--card,#fff);stroke:var(--line-2,#8A98A0);stroke-width:1.5"/>');
      out.push('<text x="' + n(box.x + 16) + '" y="' + n(box.y + 27) +
        '" style="fill:var(--text,#0F1E26);font:700 14px \'DM Sans\',system-ui,sans-serif">' + esc(cutName(box.part)) + '</text>');
      for (const pin of box.pins) {
        const left = pin.side === 'left';
        out.push('<circle cx="' + n(pin.x) + '" cy="' + n(pin.y) + '" r="5" style="fill:var(--text-2,#4A5D68)"/>');
        out.push('<text x="' + n(left ? pin.x + 16 : pin.x - 16) + '" y="' + n(pin.y + 4.5) + '" text-anchor="' + (left ? 'start' : 'end') +
          '" style="fill:var(--text-2,#4A5D68);font:500 12.5px \'DM Sans\',system-ui,sans-serif">' + esc(cutName(pin.name)) + '</text>');
      }
      out.push('</g>');
    }
    out.push('</g>');
    for (const c of lay.curves) {
      const d = 'M' + n(c.from[0]) + ' ' + n(c.from[1]) + ' C' + n(c.c1[0]) + ' ' + n(c.c1[1]) + ' ' +
        n(c.c2[0]) + ' ' + n(c.c2[1]) + ' ' + n(c.to[0]) + ' ' + n(c.to[1]);
      out.push('<path class="wr-edge" d="' + d + '" fill="none" stroke="#101416" stroke-opacity="0.55" stroke-width="6" stroke-linecap="round"/>');
      out.push('<path class="wr-wire" d="' + d + '" fill="none" stroke="' + c.color + '" stroke-width="4" stroke-linecap="round"/>');
    }
    out.push('</svg>');
    return out.join('');
  }

  function list(wires) {
    const rows = (Array.isArray(wires) ? wires : []).map((w, i) => {
      const from = endOf(w && w.from);
      const to = endOf(w && w.to);
      const note = w && w.note != null ? String(w.note) : '';
      return '<li class="wire-row"><span class="wire-dot" style="background:' + colorOf(w, i) + '"></span>' +
        '<div class="wire-text"><div class="wire-line"><b data-raw="">' + esc(from.part) + '</b> <span data-raw="">' + esc(from.pin) +
        '</span> to <b data-raw="">' + esc(to.part) + '</b> <span data-raw="">' + esc(to.pin) + '</span></div>' +
        (note ? '<div class="wire-note" data-raw="">' + esc(note) + '</div>' : '') + '</div></li>';
    });
    return '<ul class="wire-list">' + rows.join('') + '</ul>';
  }

  const Wiring = { picture, list, colorOf, layout, cutName };
  if (typeof window === 'undefined') module.exports = Wiring;
  else window.Wiring = Wiring;
})();
