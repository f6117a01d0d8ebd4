// The diagram: a gadget drawn from its record alone, every part and case
// piece with a size and a place as a solid block in its true proportions.
// Everything here answers SVG or HTML text, so the gadget page and the
// printed guide draw the same pictures, and node can test it.
(function (root) {
  'use strict';

  // Its own escaping: the print page has no ui.js.
  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  const LAYER = 58;
  const R = 8.5;
  const C = Math.cos(Math.PI / 6);
  const TOLERANCE = 1.5;
  const SPARE = ['#3B82F6', '#3FA34D', '#E2B203', '#F0802B', '#8E5BD6'];

  const f1 = (n) => {
    const v = Math.round(n * 10) / 10;
    return (Object.is(v, -0) ? 0 : v).toFixed(1);
  };
  // One decimal at most, no trailing ".0".
  const short = (n) => String(Math.round(n * 10) / 10).replace(/^-0$/, '0');
  const key = (name) => String(name == null ? '' : name).trim().toLowerCase();
  const triple = (v) => Array.isArray(v) && v.length === 3 && v.every((n) => typeof n === 'number' && isFinite(n));

  function isScreen(name) {
    const n = key(name);
    if (!/screen|display/.test(n)) return false;
    return !/shield|cover|protect|cable|film/.test(n);
  }

  function letters(i) {
    let s = '';
    for (let n = i + 1; n > 0; n = Math.floor((n - 1) / 26)) s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
    return s;
  }

  // Parts not skipped and no tools, marked 1, 2 …; then the case pieces,
  // marked A, B …, which are the shells.
  function things(g) {
    const out = [];
    const parts = (g && Array.isArray(g.parts) ? g.parts : []).filter((p) => p && p.state !== 'skip' && p.group !== 'tools');
    parts.forEach((p, i) => out.push({
      mark: String(i + 1), name: p.name, model: p.model, size: p.size, place: p.place,
      screen: isScreen(p.name), shell: false,
    }));
    const pieces = g && g.case && Array.isArray(g.case.pieces) ? g.case.pieces : [];
    pieces.forEach((p, i) => out.push({
      mark: letters(i), name: p && p.name, model: p && p.what, size: p && p.size, place: p && p.place,
      screen: false, shell: true,
    }));
    for (const t of out) t.drawable = triple(t.size) && triple(t.place);
    return out;
  }

  const any = (g) => things(g).some((t) => t.drawable);

  // Gives every drawable thing its level, front to back.
  function levels(list) {
    const parts = list.filter((t) => !t.shell).sort((a, b) => a.place[2] - b.place[2]);
    const placed = [];
    let last = -1;
    for (const p of parts) {
      let level = 0;
      for (const q of placed) {
        if (q.place[2] + q.size[2] <= p.place[2] + TOLERANCE) level = Math.max(level, q.level + 1);
      }
      p.level = level;
      last = Math.max(last, level);
      placed.push(p);
    }
    const middle = (t) => t.place[2] + t.size[2] / 2;
    const shells = list.filter((t) => t.shell).sort((a, b) => middle(a) - middle(b));
    const deep = Math.max(0, ...list.map((t) => t.place[2] + t.size[2]));
    const front = parts.length ? shells.filter((s) => middle(s) < deep / 2) : [];
    front.forEach((s, i) => { s.level = i - front.length; });
    let next = last + 1;
    for (const s of shells) if (!front.includes(s)) s.level = next++;
    return list;
  }

  const project = (x, y, z) => [(x + z) * C, -y + (x - z) / 2];
  const pts = (list) => list.map(([x, y]) => f1(x) + ',' + f1(y)).join(' ');

  function sizeText(size) {
    if (!triple(size)) return '';
    return size.map(short).join(' × ') + ' mm';
  }

  function fits(piece, bed) {
    if (!triple(piece) || !triple(bed)) return undefined;
    const a = piece.slice().sort((x, y) => y - x);
    const b = bed.slice().sort((x, y) => y - x);
    return a.every((n, i) => n <= b[i]);
  }

  function wireColor(wire, i) {
    const wiring = root && root.Wiring;
    if (wiring && typeof wiring.colorOf === 'function') return wiring.colorOf(wire, i);
    return SPARE[i % 5];
  }

  // The block's faces, tip and middle, pushed back by p.
  function block(t, p) {
    const [x, y, z0] = t.place;
    const [w, h, d] = t.size;
    const z = z0 + p;
    const P = project;
    const front = [P(x, y, z), P(x + w, y, z), P(x + w, y + h, z), P(x, y + h, z)];
    const top = [P(x, y + h, z), P(x + w, y + h, z), P(x + w, y + h, z + d), P(x, y + h, z + d)];
    const side = [P(x + w, y, z), P(x + w, y, z + d), P(x + w, y + h, z + d), P(x + w, y + h, z)];
    let glass = null;
    if (t.screen) {
      const ix = w * 0.08;
      const iy = h * 0.1;
      glass = [P(x + ix, y + iy, z), P(x + w - ix, y + iy, z), P(x + w - ix, y + h - iy, z), P(x + ix, y + h - iy, z)];
    }
    return {
      t, front, top, side, glass,
      corners: front.concat(top, side),
      tip: P(x, y + h, z),
      middle: P(x + w / 2, y + h / 2, z),
    };
  }

  function apart(g, options) {
    const opts = options || {};
    const only = Array.isArray(opts.only) ? new Set(opts.only.map(key)) : null;
    const hot = Array.isArray(opts.hot) ? new Set(opts.hot.map(key)) : null;
    const label = opts.label || 'The gadget pulled apart, from front to back.';
    const shown = levels(things(g).filter((t) => t.drawable)).filter((t) => !only || only.has(key(t.name)));
    if (!shown.length) return '';
    const used = [...new Set(shown.map((t) => t.level))].sort((a, b) => a - b);
    const blocks = shown.map((t) => block(t, used.indexOf(t.level) * LAYER));
    blocks.sort((a, b) => (b.t.level - a.t.level) || (b.t.place[2] - a.t.place[2]) ||
      (a.t.place[0] - b.t.place[0]) || (a.t.place[1] - b.t.place[1]));
    const lit = (b) => !!hot && hot.has(key(b.t.name));

    let body = '';
    for (const b of blocks) {
      const cls = ['dg-block'];
      if (b.t.shell) cls.push('dg-shell');
      if (hot) cls.push(lit(b) ? 'dg-lit' : 'dg-pale');
      body += '<g class="' + cls.join(' ') + '">' +
        '<polygon class="dg-front" points="' + pts(b.front) + '"/>' +
        '<polygon class="dg-top" points="' + pts(b.top) + '"/>' +
        '<polygon class="dg-side" points="' + pts(b.side) + '"/>' +
        (b.glass ? '<polygon class="dg-glass" points="' + pts(b.glass) + '"/>' : '') +
        '</g>';
    }

    if (opts.wires && hot) {
      const byName = new Map();
      for (const b of blocks) if (lit(b)) byName.set(key(b.t.name), b);
      const wires = g && Array.isArray(g.wires) ? g.wires : [];
      wires.forEach((wire, i) => {
        const a = byName.get(key(wire && wire.from && wire.from.part));
        const b = byName.get(key(wire && wire.to && wire.to.part));
        if (!a || !b) return;
        const o = (i % 5) * 3 - 6;
        const [x1, y1] = [a.middle[0] + o, a.middle[1] + o];
        const [x2, y2] = [b.middle[0] + o, b.middle[1] + o];
        const d = 'M' + f1(x1) + ',' + f1(y1) + ' C' + f1(x1) + ',' + f1(y1 + 34) + ' ' +
          f1(x2) + ',' + f1(y2 + 34) + ' ' + f1(x2) + ',' + f1(y2);
        body += '<path class="dg-cable-edge" d="' + d + '"/>' +
          '<path class="dg-cable" d="' + d + '" stroke="' + esc(wireColor(wire, i)) + '"/>';
      });
    }

    const marks = placeMarks(blocks);
    for (const m of marks) {
      const [tx, ty] = m.b.tip;
      body += '<g class="dg-mark' + (lit(m.b) ? ' dg-mark-lit' : '') + '">' +
        '<line x1="' + f1(m.x) + '" y1="' + f1(m.y + R) + '" x2="' + f1(tx) + '" y2="' + f1(ty) + '"/>' +
        '<circle class="dg-dot" cx="' + f1(tx) + '" cy="' + f1(ty) + '" r="1.8"/>' +
        '<circle class="dg-ring" cx="' + f1(m.x) + '" cy="' + f1(m.y) + '" r="' + R + '"/>' +
        '<text x="' + f1(m.x) + '" y="' + f1(m.y) + '" dy="0.35em">' + esc(m.b.t.mark) + '</text></g>';
    }

    const xs = blocks.flatMap((b) => b.corners.map((c) => c[0]));
    const ys = blocks.flatMap((b) => b.corners.map((c) => c[1]));
    const left = Math.min(...xs) - R - 4;
    const right = Math.max(...xs) + R;
    const top = Math.min(Math.min(...ys), ...marks.map((m) => m.y - R)) - 4;
    const bottom = Math.max(...ys) + 6;
    return svg('dg dg-apart', [left, top, right - left, bottom - top], label, body);
  }

  // Marks go 22 units above their tips, left to right, and step upwards
  // past any mark already placed too close to them.
  function placeMarks(blocks) {
    const order = blocks.slice().sort((a, b) => a.tip[0] - b.tip[0]);
    const placed = [];
    for (const b of order) {
      const m = { b, x: b.tip[0], y: b.tip[1] - 22 };
      for (let moved = true; moved;) {
        moved = false;
        for (const o of placed) {
          if (Math.abs(o.x - m.x) < 2.3 * R && Math.abs(o.y - m.y) < 2.3 * R) {
            m.y = o.y - 2.4 * R;
            moved = true;
            break;
          }
        }
      }
      placed.push(m);
    }
    return placed;
  }

  function svg(cls, box, label, body) {
    return '<svg class="' + cls + '" xmlns="http://www.w3.org/2000/svg" viewBox="' + box.map(f1).join(' ') +
      '" role="img" aria-label="' + esc(label) + '">' + body + '</svg>';
  }

  function closed(g) {
    const list = things(g).filter((t) => t.drawable);
    if (!list.length) return '';
    const lo = [0, 1, 2].map((a) => Math.min(...list.map((t) => t.place[a])));
    const hi = [0, 1, 2].map((a) => Math.max(...list.map((t) => t.place[a] + t.size[a])));
    const [W, H, D] = [0, 1, 2].map((a) => hi[a] - lo[a]);
    const ordered = list.filter((t) => t.shell).concat(list.filter((t) => !t.shell));
    let body = '';
    const views = [{ title: 'Front', across: 0, origin: 0, span: W }, { title: 'Side', across: 2, origin: W + 34, span: D }];
    for (const v of views) {
      const written = [];
      let rects = '';
      let labels = '';
      for (const t of ordered) {
        const x = v.origin + t.place[v.across] - lo[v.across];
        const y = hi[1] - t.place[1] - t.size[1];
        const w = t.size[v.across];
        const h = t.size[1];
        rects += '<rect class="' + (t.shell ? 'dg-c-shell' : 'dg-c-part') + '" x="' + f1(x) + '" y="' + f1(y) +
          '" width="' + f1(w) + '" height="' + f1(h) + '"/>';
        let mx = x + Math.min(6, w / 3);
        let my = y + Math.min(7.5, Math.max(h * 0.6, 4));
        for (let moves = 0; moves < 14; moves++) {
          const near = written.some(([ox, oy]) => Math.abs(ox - mx) < 8 && Math.abs(oy - my) < 7.5);
          if (!near) break;
          if (w > 30 && mx + 9 < x + w - 4) mx += 9; else my += 8;
        }
        written.push([mx, my]);
        labels += '<text class="dg-c-mark" x="' + f1(mx) + '" y="' + f1(my) + '">' + esc(t.mark) + '</text>';
      }
      const base = H + 9;
      const x0 = v.origin;
      const x1 = v.origin + v.span;
      body += '<g class="dg-view">' + rects + labels +
        '<text class="dg-c-title" x="' + f1(x0) + '" y="-6">' + v.title + '</text>' +
        '<path class="dg-dim" d="M' + f1(x0) + ',' + f1(base) + ' H' + f1(x1) +
        ' M' + f1(x0) + ',' + f1(base - 3) + ' V' + f1(base + 3) + ' M' + f1(x1) + ',' + f1(base - 3) + ' V' + f1(base + 3) + '"/>' +
        '<text class="dg-c-text" x="' + f1((x0 + x1) / 2) + '" y="' + f1(base + 9) + '" text-anchor="middle">' + short(v.span) + ' mm</text>' +
        '</g>';
    }
    body += '<path class="dg-dim" d="M-9,0 V' + f1(H) + ' M-12,0 H-6 M-12,' + f1(H) + ' H-6"/>' +
      '<text class="dg-c-text" transform="translate(-13 ' + f1(H / 2) + ') rotate(-90)" text-anchor="middle">' + short(H) + ' mm</text>';
    const label = 'The closed gadget from the front and from the side: ' + short(W) + ' by ' + short(H) + ' by ' + short(D) + ' millimeters.';
    return svg('dg dg-closed', [-24, -18, W + 34 + D + 32, H + 40], label, body);
  }

  function legend(g) {
    const rows = things(g).map((t) => {
      const under = [sizeText(t.size), t.drawable ? '' : 'not drawn'].filter(Boolean).join(', ');
      return '<div class="dg-legend-row"><span class="dg-legend-mark' + (t.drawable ? '' : ' dg-undrawn') + '">' + esc(t.mark) + '</span>' +
        '<span class="dg-legend-text"><b data-raw>' + esc(t.name) + '</b>' +
        (under ? '<span class="dg-legend-sub">' + esc(under) + '</span>' : '') + '</span></div>';
    });
    return rows.length ? '<div class="dg-legend">' + rows.join('') + '</div>' : '';
  }

  // One drawing per step: the parts of earlier steps pale, this step's lit.
  function steps(g) {
    const drawable = new Set(things(g).filter((t) => t.drawable).map((t) => key(t.name)));
    const earlier = [];
    const list = g && Array.isArray(g.steps) ? g.steps : [];
    return list.map((step) => {
      const names = (step && Array.isArray(step.parts) ? step.parts : [])
        .map((n) => String(n == null ? '' : n).trim()).filter(Boolean);
      if (!names.length) return '';
      let picture = '';
      if (names.some((n) => drawable.has(key(n)))) {
        picture = apart(g, {
          only: earlier.concat(names), hot: names, wires: true,
          label: 'The parts of this step: ' + names.join(', ') + '.',
        });
      }
      earlier.push(...names);
      return picture;
    });
  }

  const Diagram = { apart, closed, legend, steps, fits, size: sizeText, any, esc };
  // For tests: the pieces behind the drawings.
  const inner = { things, levels, isScreen, placeMarks, block, project };
  if (typeof module === 'object' && module.exports) module.exports = Object.assign({}, Diagram, { inner });
  if (root) root.Diagram = Diagram;
})(typeof window !== 'undefined' ? window : null);
