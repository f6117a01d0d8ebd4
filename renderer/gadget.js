// The gadget view: one gadget's top card with what is left to pay, its
// tabs (Parts, Diagram, Wiring, Steps, Case, Good to know), the two steps
// that get a parts list from the person's own AI, and the dialogs. The
// figures and texts are pure functions at the top, so node can test them;
// the page itself starts only where there is a document.
(function (root) {
  'use strict';

  // ---- tables ----

  const ICONS = {
    sensor: '<path d="M12 14a1.6 1.6 0 1 0 0-.01z"/><path d="M8.5 10.5a5 5 0 0 1 7 0M6 8a8.5 8.5 0 0 1 12 0"/><path d="M12 14v6"/>',
    brain: '<rect x="4" y="4" width="16" height="11" rx="2"/><path d="M12 15v4M8 20h8"/>',
    power: '<rect x="3" y="7" width="16" height="10" rx="2"/><path d="M21 10.5v3M11.5 9l-2 3.5h3l-2 3.5"/>',
    hardware: '<path d="M12 3.5l7.4 4.25v8.5L12 20.5l-7.4-4.25v-8.5z"/><circle cx="12" cy="12" r="3"/>',
    tools: '<path d="M14.5 6.5a4 4 0 0 0 5 5l-8 8a2.1 2.1 0 0 1-3-3l8-8a4 4 0 0 1-2-2z"/><path d="M14.5 6.5 17 4"/>',
  };
  const GROUPS = [
    { id: 'sensor', name: 'Sensor' },
    { id: 'brain', name: 'Brain and screen' },
    { id: 'power', name: 'Power' },
    { id: 'hardware', name: 'Cables and hardware' },
    { id: 'tools', name: 'Tools' },
  ];
  const MATERIALS = [
    { id: 'print', label: '3D print', words: '3D print' },
    { id: 'carbon', label: 'Carbon fiber', words: 'matte or satin carbon fiber' },
    { id: 'aluminum', label: 'Aluminum', words: 'aluminum' },
  ];
  const STATES = [
    { id: 'need', label: 'Need' },
    { id: 'ordered', label: 'Ordered' },
    { id: 'have', label: 'Have' },
  ];
  const SKIP = { id: 'skip', label: 'No' };
  const SECTIONS = [
    { id: 'need', heading: 'What you need', line: 'The gadget does not work without these.' },
    { id: 'tools', heading: 'Tools', line: 'What you need to put it together. Mark what you have.' },
    { id: 'maybe', heading: 'You might need', line: 'Only for some people. Each one says when.' },
    { id: 'add', heading: 'You could add', line: 'Extras. The gadget works without them.' },
  ];
  const TABS = ['parts', 'diagram', 'wiring', 'steps', 'case', 'facts'];
  const EMPTY = {
    diagram: ['No diagram yet', 'Your AI gives the sizes with the parts list. Get a new list on the Parts page.'],
    wiring: ['No wiring yet', 'It comes with the parts list.'],
    steps: ['No steps yet', 'They come with the parts list.'],
    case: ['No case yet', 'Your AI gives its pieces with the parts list. Layerly is where you design and print them.'],
    facts: ['Nothing here yet', 'Things to know before you buy come with the parts list.'],
  };

  // ---- figures ----

  function usMoney(n) {
    return '$' + (Number(n) || 0).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  }
  const money = (n) => (root && root.Home && typeof root.Home.money === 'function' ? root.Home.money(n) : usMoney(n));

  const parts = (g) => (g && Array.isArray(g.parts) ? g.parts : []);
  const isTool = (p) => p.group === 'tools';
  const priced = (p) => typeof p.price === 'number' && isFinite(p.price);
  const qtyOf = (p) => (typeof p.qty === 'number' && p.qty > 0 ? p.qty : 1);
  const cost = (p) => (priced(p) ? p.price * qtyOf(p) : 0);
  const sum = (list) => list.reduce((total, p) => total + cost(p), 0);
  const buying = (g) => parts(g).filter((p) => p.state !== 'skip' && !isTool(p));
  const nextToBuy = (g) => parts(g).find((p) => p.state === 'need' && p.url) || null;

  function sectionOf(p) {
    if (isTool(p)) return 'tools';
    if (!p.optional) return 'need';
    return p.maybe ? 'maybe' : 'add';
  }

  // A typed price: empty is no price, null; a number of 0 or more is the
  // price; anything else is NaN. A comma before one or two final digits,
  // with no other separator, is a decimal comma ("12,95"); other commas
  // group thousands ("1,299").
  function readPrice(text) {
    let s = String(text == null ? '' : text).trim().replace(/[$\s]/g, '');
    if (s === '') return null;
    s = /^\d+,\d{1,2}$/.test(s) ? s.replace(',', '.') : s.replace(/,/g, '');
    if (!/^(\d+\.?\d*|\.\d+)$/.test(s)) return NaN;
    return Number(s);
  }

  // The money lines of the top card.
  function topFigures(g) {
    const need = parts(g).filter((p) => p.state === 'need');
    const tools = need.filter(isTool).length;
    const unpriced = need.filter((p) => !priced(p)).length;
    let left = 'left to buy';
    if (tools) left += ', with ' + tools + (tools === 1 ? ' tool' : ' tools');
    if (unpriced) left += ', plus ' + unpriced + ' without a price';
    const build = buying(g);
    const have = build.filter((p) => p.state === 'have').length;
    return {
      amount: money(sum(need)),
      left,
      bar: build.length ? (have / build.length) * 100 : 0,
      whole: 'You have ' + have + ' of ' + build.length + ' parts. The whole build: ' + money(sum(build)) +
        ', before shipping and tax.',
    };
  }

  // "Nov 14" for a stored year-month-day, read at noon so no time zone
  // moves it to another day.
  function dayText(seen) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(seen || ''));
    if (!m) return '';
    const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
    if (isNaN(d.getTime())) return '';
    return d.toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
  }

  // The price column of a part row: the cost, and under it the quantity at
  // its price and when the price was seen.
  function priceText(p) {
    if (!priced(p)) return { main: isTool(p) ? '' : 'No price', under: '' };
    const under = [];
    if (qtyOf(p) > 1) under.push(qtyOf(p) + ' × ' + money(p.price));
    const day = dayText(p.seen);
    if (day) under.push('seen ' + day);
    return { main: money(cost(p)), under: under.join(', ') };
  }

  function hostOf(url) {
    try {
      return new URL(String(url)).hostname;
    } catch (_e) {
      return '';
    }
  }
  const bareHost = (url) => hostOf(url).replace(/^www\./i, '');
  const shopLabel = (p) => (p.shop && String(p.shop).trim()) || bareHost(p.url);

  function today(now) {
    const d = now || new Date();
    const two = (n) => String(n).padStart(2, '0');
    return String(d.getFullYear()).padStart(4, '0') + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());
  }

  // The part dialog's checks, in order; null when every field is fine.
  function partProblem(fields) {
    if (!fields.name) return 'Type a name first.';
    const price = readPrice(fields.price);
    if (price !== null && !(price >= 0)) return 'The price has to be a number, like 12.95.';
    if (!/^\d+$/.test(fields.qty) || Number(fields.qty) < 1) return 'How many has to be a whole number, 1 or more.';
    if (fields.url && !/^https:\/\/[^\s/?#]*[^\s/?#.]\.[^\s/?#.][^\s/?#]*(?:[/?#]\S*)?$/.test(fields.url)) {
      return 'The link has to start with https://';
    }
    return null;
  }

  // The part a dialog's fields make: a new part's defaults, or the old part
  // with the form's fields; "seen" is today when the price is new.
  function partFromForm(old, fields, now) {
    const price = readPrice(fields.price);
    const p = old ? Object.assign({}, old) : {
      id: '', optional: false, maybe: false, state: 'need', note: '', seen: '', mine: true,
    };
    const samePrice = old && (old.price == null ? price === null : old.price === price);
    Object.assign(p, {
      name: fields.name, model: fields.model, what: fields.what, shop: fields.shop, url: fields.url,
      group: fields.group, qty: Number(fields.qty), price,
    });
    if (!old || !samePrice) p.seen = price === null ? '' : today(now);
    return p;
  }

  const materialOf = (id) => MATERIALS.find((m) => m.id === id) || MATERIALS[0];

  // A copy's preset name: the gadget's name and the material, in lower
  // case where the label is a plain word ("Tracker, carbon fiber").
  function copyName(name, materialId) {
    const label = materialOf(materialId).label;
    const word = /^[CA]/.test(label) ? label[0].toLowerCase() + label.slice(1) : label;
    return name + ', ' + word;
  }
  const otherMaterial = (id) => (MATERIALS.find((m) => m.id !== id) || MATERIALS[0]).id;

  // The resale estimate's row for the material, its range and the profit
  // line (null when a build part has no price, or there is none).
  function priceRow(g) {
    const rows = g && g.worth && Array.isArray(g.worth.prices) ? g.worth.prices : [];
    const material = (g && g.material) || 'print';
    return rows.find((r) => r && r.for === material) || rows.find((r) => r && !r.for) || null;
  }
  const roundAmount = (n) => money(n).replace(/\.00$/, '');
  function rangeText(row) {
    if (!row) return '';
    return row.low === row.high ? roundAmount(row.low) : roundAmount(row.low) + ' to ' + roundAmount(row.high);
  }
  function profitLine(g, row) {
    const build = buying(g);
    if (!row || !build.length || !build.every(priced)) return null;
    const total = sum(build);
    if (row.high <= total) return 'The parts cost ' + money(total) + '. That is more than it could sell for.';
    const from = row.low > total ? money(row.low - total) + ' to' : 'up to';
    return 'The parts cost ' + money(total) + '. That leaves ' + from + ' ' + money(row.high - total) +
      ' for the case, the box, shipping, fees, approval and your time.';
  }

  const pure = {
    GROUPS, MATERIALS, SECTIONS, usMoney, readPrice, topFigures, priceText, dayText, shopLabel, hostOf,
    sectionOf, buying, nextToBuy, partProblem, partFromForm, copyName, otherMaterial, priceRow, rangeText,
    profitLine, today,
  };
  if (typeof module === 'object' && module.exports) module.exports = pure;
  if (!root || !root.document) return;

  // ---- the page ----

  const doc = root.document;
  const esc = root.esc;
  let g = null;
  let tab = 'parts';
  let saves = Promise.resolve();
  let saveCount = 0;
  let guiding = false;
  let topKey = null;
  let promptNote = null;

  const raw = (text) => '<span data-raw>' + esc(text) + '</span>';
  const icon = (paths, cls) => '<svg class="icon ' + (cls || '') + '" viewBox="0 0 24 24" aria-hidden="true">' + paths + '</svg>';
  const OUT_ARROW = '<path d="M14 5h5v5M19 5l-8 8M17 14v5H5V7h5"/>';
  const CHECK = '<path d="M5 12.5l4.5 4.5L19 7.5"/>';
  const hasParts = () => !!g && parts(g).length > 0;
  const gadgetOpen = () => root.view === 'gadget' && !!g;

  // Every channel call goes through the home page's ask, which turns a
  // failure into one error toast and answers null.
  const ask = (name, ...args) => root.Home.ask(name, ...args);

  // Saves run one after another, each with a deep copy of the record as it
  // was when the change was made, so every save holds all earlier changes.
  function save() {
    if (!g) return saves;
    const copy = JSON.parse(JSON.stringify(g));
    const mine = ++saveCount;
    saves = saves.then(async () => {
      const r = await ask('save', copy);
      if (!g || g.id !== copy.id) return;
      if (!r) {
        const fresh = await ask('open', copy.id);
        if (fresh && g && g.id === copy.id) { g = fresh.gadget; draw(); }
      } else if (mine === saveCount) {
        // The newest save: the host's cleaned record becomes the page's.
        g = r.gadget;
      }
    }).catch((err) => root.toast(root.errMsg(err), true));
    return saves;
  }

  function show(gadget) {
    if (!gadget) return;
    g = gadget;
    tab = 'parts';
    promptNote = null;
    draw();
    root.setView('gadget');
    for (const row of root.$$('.side-row[data-view]')) row.classList.toggle('active', row.dataset.view === 'home');
  }

  async function open(id) {
    const r = await ask('open', id);
    if (r) show(r.gadget);
    return !!r;
  }

  function pick(name) {
    if (!gadgetOpen() || !hasParts() || !TABS.includes(name)) return false;
    tab = name;
    draw();
    const main = root.$('#main');
    if (main) main.scrollTop = 0;
    return true;
  }

  // ---- drawing ----

  function draw(focus) {
    const view = root.$('[data-view="gadget"]');
    if (!view || !g) return;
    drawTop();
    drawTabs();
    const body = root.$('#gadget-body');
    if (!hasParts()) body.innerHTML = stepsCard();
    else body.innerHTML = ({ parts: partsTab, diagram: diagramTab, wiring: wiringTab, steps: stepsTab, case: caseTab, facts: factsTab })[tab]();
    // The first of the places asked for that is still there takes the focus.
    for (const sel of [].concat(focus || [])) {
      const el = root.$(sel);
      if (el) { el.focus({ preventScroll: true }); break; }
    }
  }

  // The strip lives in the window's top bar, which fits itself again on
  // every change in it, so only what really changes is written.
  function drawTabs() {
    const strip = root.$('#tabs');
    if (!strip) return;
    const hide = !(root.view === 'gadget' && hasParts());
    if (strip.hidden !== hide) strip.hidden = hide;
    const put = (el, name, value) => { if (el.getAttribute(name) !== value) el.setAttribute(name, value); };
    for (const b of root.$$('[data-tab]', strip)) {
      const on = b.dataset.tab === tab;
      if (b.classList.contains('on') !== on) b.classList.toggle('on', on);
      put(b, 'aria-selected', String(on));
      put(b, 'aria-pressed', String(on));
      put(b, 'role', 'tab');
    }
  }

  function materialSwitch(where) {
    const material = g.material || 'print';
    return '<div class="switch small" role="group" aria-label="Made of">' + MATERIALS.map((m) =>
      '<button type="button" data-material="' + m.id + '" data-where="' + where + '" class="' +
      (m.id === material ? 'on' : '') + '" aria-pressed="' + (m.id === material) + '">' + esc(m.label) + '</button>').join('') +
      '</div>';
  }

  function radarCase() {
    return '<div class="rcase" data-material-look="' + esc(g.material || 'print') + '">' +
      '<div class="rcase-shell"><span class="rcase-corner tl"></span><span class="rcase-corner tr"></span>' +
      '<span class="rcase-corner bl"></span><span class="rcase-corner br"></span>' +
      '<div class="rcase-glass"><canvas class="radar-screen" aria-hidden="true"></canvas></div>' +
      '<div class="rcase-vents"><i></i><i></i><i></i><i></i></div><span class="rcase-lamp"></span></div></div>' +
      '<div class="g-pic-switch">' + materialSwitch('top') + '</div>' +
      '<p class="small g-pic-note">A preview. The dots are made up.</p>';
  }

  function drawTop() {
    const top = root.$('#gadget-top');
    const key = [g.id, g.look, g.cover].join('\n');
    if (key !== topKey) {
      topKey = key;
      let pic = '';
      if (g.look === 'radar') pic = '<div class="g-pic g-pic-radar">' + radarCase() + '</div>';
      else if (g.cover) pic = '<div class="g-pic"><div class="g-cover"' + coverStyle(g.cover) + '></div></div>';
      top.innerHTML = '<div class="card g-top' + (pic ? '' : ' no-pic') + '">' + pic + '<div class="g-text"></div></div>';
      const canvas = root.$('canvas.radar-screen', top);
      if (canvas && root.Scope && typeof root.Scope.start === 'function') root.Scope.start(canvas);
    }
    const card = root.$('.g-top', top);
    card.classList.toggle('title-only', hasParts() && tab !== 'parts');
    const look = root.$('.rcase', top);
    if (look) look.dataset.materialLook = g.material || 'print';
    const picked = g.material || 'print';
    for (const b of root.$$('.g-pic-switch [data-material]', top)) {
      b.classList.toggle('on', b.dataset.material === picked);
      b.setAttribute('aria-pressed', String(b.dataset.material === picked));
    }
    root.$('.g-text', top).innerHTML = topText();
  }

  function coverStyle(link) {
    if (root.Home && typeof root.Home.pic === 'function') return ' style="' + root.Home.pic(link) + '"';
    return '';
  }

  function topText() {
    let html = '<h1 class="g-name" data-raw>' + esc(g.name) + '</h1>';
    if (g.about) html += '<p class="g-about" data-raw>' + esc(g.about) + '</p>';
    const facts = [];
    if (g.time) facts.push('<div><dt>Time to build</dt><dd data-raw>' + esc(g.time) + '</dd></div>');
    if (g.battery) facts.push('<div><dt>One charge lasts</dt><dd data-raw>' + esc(g.battery) + '</dd></div>');
    if (facts.length) html += '<dl class="g-facts">' + facts.join('') + '</dl>';
    const row = priceRow(g);
    if (row) {
      html += '<button type="button" class="g-resale-line" data-act="see-resale">A finished one could sell for ' +
        '<b>' + esc(rangeText(row)) + '</b> <span class="g-resale-why">An estimate. See why</span></button>';
    }
    if (hasParts()) {
      const f = topFigures(g);
      html += '<div class="g-money"><span class="g-left">' + esc(f.amount) + '</span> <span class="g-left-words">' + esc(f.left) + '</span></div>' +
        '<div class="bar" role="presentation"><span style="width:' + f.bar.toFixed(1) + '%"></span></div>' +
        '<p class="g-whole">' + esc(f.whole) + '</p>';
    }
    const buttons = [];
    if (nextToBuy(g)) buttons.push('<button type="button" class="btn primary" data-act="buy-next">' + icon(OUT_ARROW) + 'Buy the next part</button>');
    if (g.video && g.video.url) buttons.push('<button type="button" class="btn" data-act="video">Watch the video</button>');
    buttons.push('<button type="button" class="btn" data-act="guide-save">Save the guide as a PDF</button>');
    if (hasParts()) buttons.push('<button type="button" class="btn" data-act="copy">Make a copy</button>');
    buttons.push('<button type="button" class="btn" data-act="edit">Edit</button>');
    return html + '<div class="g-buttons">' + buttons.join('') + '</div>';
  }

  // ---- the Parts tab ----

  function partsTab() {
    const list = parts(g);
    const bySection = SECTIONS.map((s) => ({ s, items: list.map((p, i) => [p, i]).filter(([p]) => sectionOf(p) === s.id) }))
      .filter((x) => x.items.length);
    let html = '';
    if (bySection.length > 1) {
      html += '<nav class="g-jump" aria-label="Sections">' + bySection.map(({ s, items }) =>
        '<button type="button" class="btn small" data-jump="' + s.id + '">' + esc(s.heading) +
        ' <span class="g-count">' + items.length + '</span></button>').join('') + '</nav>';
    }
    for (const { s, items } of bySection) {
      html += '<section class="card g-sec" id="g-sec-' + s.id + '"><h2>' + esc(s.heading) + '</h2><p class="sub">' + esc(s.line) + '</p>';
      if (s.id === 'need') {
        for (const grp of GROUPS) {
          const mine = items.filter(([p]) => p.group === grp.id);
          if (!mine.length) continue;
          const total = sum(mine.map(([p]) => p).filter((p) => p.state !== 'skip'));
          html += '<div class="g-group"><h3><span>' + esc(grp.name) + '</span><span class="g-group-sum">' + esc(money(total)) + '</span></h3>' +
            mine.map(([p, i]) => partRow(p, i)).join('') + '</div>';
        }
      } else {
        html += items.map(([p, i]) => partRow(p, i)).join('');
      }
      html += '</section>';
    }
    html += '<div class="g-after"><button type="button" class="btn" data-act="add-part">Add a part</button>' +
      '<button type="button" class="btn" data-act="new-list">Get a new list from your AI</button></div>';
    return html;
  }

  function partRow(p, i) {
    const tool = isTool(p);
    let name = raw(p.name);
    if (qtyOf(p) > 1) name += ' <span class="p-qty">× ' + qtyOf(p) + '</span>';
    if (tool && p.optional) name += ' <span class="chip">Optional</span>';
    let text = '<div class="p-name">' + name + '</div>';
    if (p.model && p.model !== p.name) text += '<b class="p-model" data-raw>' + esc(p.model) + '</b>';
    if (p.what) text += '<div class="p-what" data-raw>' + esc(p.what) + '</div>';
    if (p.note) text += '<div class="p-note" data-raw>' + esc(p.note) + '</div>';
    const price = priceText(p);
    let side = '<div class="p-price">' + (price.main ? '<div class="p-cost">' + esc(price.main) + '</div>' : '') +
      (price.under ? '<div class="small p-under">' + esc(price.under) + '</div>' : '') + '</div><div class="p-buttons">';
    if (p.url) {
      side += '<button type="button" class="btn small p-shop" data-open-url="' + esc(p.url) + '" title="' + esc(hostOf(p.url)) + '">' +
        raw(shopLabel(p)) + icon(OUT_ARROW) + '</button>';
    }
    if (p.state === 'skip' && !tool) {
      side += '<button type="button" class="btn small" data-part="' + i + '" data-state="need" data-act="add-list">Add to my list</button>';
    } else {
      const choices = (p.optional && !tool ? [SKIP] : []).concat(STATES);
      side += '<div class="switch small p-states" role="group" aria-label="' + esc('State of ' + p.name) + '" data-raw>' + choices.map((s) =>
        '<button type="button" data-part="' + i + '" data-state="' + s.id + '" class="' + (p.state === s.id ? 'on' : '') +
        '" aria-pressed="' + (p.state === s.id) + '">' + s.label + '</button>').join('') + '</div>';
    }
    side += '<button type="button" class="round" data-act="change" data-part="' + i + '" aria-label="' + esc('Change ' + p.name) +
      '" title="Change" data-raw>' + icon('<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>') + '</button></div>';
    return '<div class="p-row' + (p.state === 'have' ? ' p-have' : '') + '" data-row="' + i + '"><span class="p-tile">' +
      icon(ICONS[p.group] || ICONS.hardware) + '</span><div class="p-text">' + text + '</div><div class="p-side">' + side + '</div></div>';
  }

  function markState(i, state) {
    const p = parts(g)[i];
    if (!p) return;
    p.state = isTool(p) && p.state === state ? 'skip' : state;
    draw(['[data-part="' + i + '"][data-state="' + state + '"]', '[data-row="' + i + '"] [data-act="add-list"]',
      '[data-row="' + i + '"] .p-states button']);
    save();
  }

  // ---- the prompt and the answer ----

  function stepsCard() {
    return '<div class="card g-steps">' + twoSteps() + '</div>' +
      '<div class="g-after"><button type="button" class="btn ghost" data-act="add-part">Add parts by hand instead</button></div>';
  }

  function twoSteps() {
    let note = '';
    if (promptNote && promptNote.copied) {
      note = '<p class="g-prompt-note" role="status">Copied. Paste it into your AI.</p>';
    } else if (promptNote) {
      note = '<p class="g-prompt-note" role="status">Couldn\'t copy it. Select the text and copy it.</p>' +
        '<textarea class="g-prompt-text" readonly spellcheck="false" aria-label="The prompt" data-raw>' + esc(promptNote.text) + '</textarea>';
    }
    return '<ol class="g-two">' +
      '<li><span class="g-two-mark">1</span><div><h2>Copy the prompt and paste it into your AI</h2>' +
      '<p class="sub">Claude, ChatGPT, Codex or Gemini. It looks at the video and finds the parts.</p>' +
      '<button type="button" class="btn primary" data-act="prompt">Copy the prompt</button>' + note + '</div></li>' +
      '<li><span class="g-two-mark">2</span><div><h2>Paste its answer here</h2><p class="sub">The whole answer is fine.</p>' +
      '<textarea class="g-answer" aria-label="The AI\'s answer" placeholder="Paste the answer" spellcheck="false"></textarea>' +
      '<button type="button" class="btn" data-act="answer">Make the parts list</button></div></li></ol>';
  }

  async function copyPrompt(button) {
    const id = g.id;
    const place = button.closest('.g-two');
    button.disabled = true;
    const r = await ask('prompt', id);
    button.disabled = false;
    if (!r || !g || g.id !== id || !place.isConnected) return;
    promptNote = { copied: r.copied === true, text: r.text };
    // The note goes where the button was pressed, on the page or in the
    // dialog, and what was already pasted stays.
    const typed = root.$('.g-answer', place).value;
    const holder = doc.createElement('div');
    holder.innerHTML = twoSteps();
    const fresh = holder.firstElementChild;
    place.replaceWith(fresh);
    root.$('.g-answer', fresh).value = typed;
    const box = root.$('.g-prompt-text', fresh);
    if (box) { box.focus(); box.select(); }
  }

  async function sendAnswer(button) {
    const area = root.$('.g-answer', button.closest('.g-two'));
    const text = area ? area.value : '';
    if (!text.trim()) { root.toast('Paste the answer first.', true); return; }
    button.disabled = true;
    await saves;
    const r = await ask('answer', g.id, text);
    button.disabled = false;
    if (!r) return;
    g = r.gadget;
    tab = 'parts';
    promptNote = null;
    if (root.modalOpen) root.closeModal();
    draw();
    const n = Number(r.added) || 0;
    root.toast(n + ' ' + (n === 1 ? 'part' : 'parts') + ' added.');
  }

  function newListDialog() {
    promptNote = null;
    root.openModal('<div class="g-dialog"><h2 class="modal-title">Get a new list</h2><p class="modal-body">Parts you ordered, have or added yourself stay.</p>' +
      '<div class="g-dialog-steps">' + twoSteps() + '</div>' +
      '<div class="modal-actions"><button type="button" class="btn" data-act="close">Cancel</button></div></div>');
  }

  // ---- the other tabs ----

  const empty = (name) => '<div class="g-empty"><h2>' + EMPTY[name][0] + '</h2><p class="sub">' + EMPTY[name][1] + '</p></div>';
  const guideButtons = () => '<div class="g-guide"><button type="button" class="btn primary" data-act="guide-save">Save the guide as a PDF</button>' +
    '<button type="button" class="btn" data-act="guide-open">Open it to print</button></div>';
  const D = () => root.Diagram;

  function diagramTab() {
    if (!D() || !D().any(g)) return empty('diagram') + guideButtons();
    return '<section class="card g-diagram"><h2>Pulled apart, from the front to the back</h2>' +
      '<p class="sub">Blocks in the right proportions, not photos.</p>' + D().apart(g) + '</section>' +
      '<section class="card g-legend">' + D().legend(g) + '</section>' +
      '<section class="card g-closed"><h2>Closed</h2>' + D().closed(g) + '</section>' + guideButtons();
  }

  function wiringTab() {
    const wires = Array.isArray(g.wires) ? g.wires : [];
    const W = root.Wiring;
    if (!wires.length || !W || typeof W.picture !== 'function') return empty('wiring');
    return '<section class="card g-wiring">' + W.picture(wires) + '</section>' +
      '<section class="card g-wire-list">' + (typeof W.list === 'function' ? W.list(wires) : '') + '</section>';
  }

  function stepsTab() {
    const list = Array.isArray(g.steps) ? g.steps : [];
    if (!list.length) return empty('steps');
    const pics = D() ? D().steps(g) : [];
    const next = list.findIndex((s) => !s.done);
    const rows = list.map((s, i) => {
      const pic = pics[i] || '';
      const cls = ['g-step'];
      if (s.done) cls.push('done');
      if (i === next) cls.push('next');
      if (pic) cls.push('wide');
      return '<button type="button" class="' + cls.join(' ') + '" data-step="' + i + '" aria-pressed="' + !!s.done + '">' +
        '<span class="g-step-mark">' + (s.done ? icon(CHECK) : String(i + 1)) + '</span>' +
        '<span class="g-step-text" data-raw>' + esc(s.text) + '</span>' + (pic ? '<span class="g-step-pic" data-raw>' + pic + '</span>' : '') + '</button>';
    });
    return '<section class="card g-step-list">' + rows.join('') + '</section>' + guideButtons();
  }

  function factCard(f) {
    let html = '<div class="g-fact"><h3 data-raw>' + esc(f.title) + '</h3>';
    if (f.body) html += '<p data-raw>' + esc(f.body) + '</p>';
    if (f.url) html += '<button type="button" class="btn small ghost" data-open-url="' + esc(f.url) + '"><span>Source: <span data-raw>' + esc(bareHost(f.url)) + '</span></span></button>';
    return html + '</div>';
  }
  const facts = (list) => '<div class="g-facts-grid">' + list.map(factCard).join('') + '</div>';

  function caseTab() {
    const c = g.case;
    if (!c) return empty('case');
    const material = materialOf(g.material);
    const print = material.id === 'print';
    let html = '<section class="card g-case"><div class="g-made"><span class="g-made-label">Made of</span>' + materialSwitch('case') + '</div>';
    if (!print) html += '<p>This one is in ' + esc(material.words) + '. Build the 3D print first: it shows that everything fits before you pay a shop.</p>';
    if (c.note) html += '<p class="g-case-note" data-raw>' + esc(c.note) + '</p>';
    const pieces = Array.isArray(c.pieces) ? c.pieces : [];
    const printer = print && c.printer ? c.printer : null;
    const printerName = printer ? (printer.name || 'your printer') : '';
    if (pieces.length) {
      html += '<div class="g-pieces-head"><h2>' + (print ? 'Print it' : 'The pieces') + '</h2>';
      if (printer) html += '<span class="g-printer">' + raw(printerName) + (printer.bed ? ' <span class="small">' + esc(D() ? D().size(printer.bed) : '') + '</span>' : '') + '</span>';
      html += '</div>';
      pieces.forEach((p, i) => {
        const size = D() && D().size(p.size);
        let under = '';
        if (printer && D()) {
          const fit = D().fits(p.size, printer.bed);
          if (fit === true) under = '<div class="small">Fits the ' + raw(printerName) + '</div>';
          else if (fit === false) under = '<div class="small g-red">Too big for the ' + raw(printerName) + '</div>';
        } else if (!print) {
          under = '<div class="small">' + (p.plastic ? 'Stays plastic' : esc(material.label)) + '</div>';
        }
        html += '<div class="g-piece"><span class="g-piece-mark">' + String.fromCharCode(65 + (i % 26)) + '</span>' +
          '<div class="g-piece-text"><b data-raw>' + esc(p.name) + '</b>' + (p.what ? '<div class="small" data-raw>' + esc(p.what) + '</div>' : '') + '</div>' +
          '<div class="g-piece-side"><div>' + esc(size || 'No size yet') + '</div>' + under + '</div></div>';
      });
    }
    html += '</section>';
    const shops = (Array.isArray(c.shops) ? c.shops : []).filter((s) => s.for === material.id);
    if (shops.length) {
      html += '<section class="card g-shops"><h2>Shops that can make it</h2>' + shops.map((s) =>
        '<div class="g-shop"><div><b data-raw>' + esc(s.name) + '</b>' + (s.what ? '<div class="small" data-raw>' + esc(s.what) + '</div>' : '') + '</div>' +
        (s.url ? '<button type="button" class="btn small" data-open-url="' + esc(s.url) + '">Open</button>' : '') + '</div>').join('') + '</section>';
    }
    const tips = (Array.isArray(c.tips) ? c.tips : []).filter((t) => !t.for || t.for === material.id);
    if (tips.length) html += '<section class="g-tips"><h2>Before you make it</h2>' + facts(tips) + '</section>';
    return html;
  }

  function factsTab() {
    const list = Array.isArray(g.facts) ? g.facts : [];
    const worth = g.worth;
    if (!list.length && !worth) return empty('facts');
    let html = '';
    if (worth) html += resaleSection(worth);
    if (list.length) html += '<section class="g-know">' + (worth ? '<h2>Good to know</h2>' : '') + facts(list) + '</section>';
    return html;
  }

  function resaleSection(worth) {
    const row = priceRow(g);
    let html = '<section class="g-resale" id="g-resale"><h2>What it could sell for</h2><div class="card">' +
      '<div class="g-made"><span class="g-made-label">Made of</span>' + materialSwitch('resale') + '</div>';
    if (row) html += '<div class="g-range">' + esc(rangeText(row)) + '</div><p class="sub">for one that is finished, polished and well branded</p>';
    else html += '<p class="sub">No estimate for this material.</p>';
    const profit = profitLine(g, row);
    if (profit) html += '<p class="g-profit">' + esc(profit) + '</p>';
    if (worth.why) html += '<p data-raw>' + esc(worth.why) + '</p>';
    html += '<p class="small">An estimate, not a promise. What people really pay shows when you sell one.</p></div>';
    const like = Array.isArray(worth.like) ? worth.like : [];
    if (like.length) {
      html += '<h2>Similar ones for sale</h2><div class="card">' + like.map((l) => {
        const day = dayText(l.seen);
        return '<div class="g-like"><div><b data-raw>' + esc(l.name) + '</b>' + (l.what ? '<div class="small" data-raw>' + esc(l.what) + '</div>' : '') + '</div>' +
          '<div class="g-like-side"><div>' + esc(priced(l) ? money(l.price) : 'No price') + '</div>' + (day ? '<div class="small">seen ' + esc(day) + '</div>' : '') + '</div>' +
          (l.url ? '<button type="button" class="btn small" data-open-url="' + esc(l.url) + '">Open</button>' : '') + '</div>';
      }).join('') + '</div>';
    }
    const before = Array.isArray(worth.before) ? worth.before : [];
    if (before.length) html += '<h2>Before you sell one</h2>' + facts(before);
    return html + '</section>';
  }

  // ---- actions ----

  function buyNext() {
    if (!gadgetOpen()) return false;
    const p = nextToBuy(g);
    if (!p) { root.toast('Nothing left to buy with a shop link.'); return true; }
    root.api.openUrl(p.url).catch((err) => root.toast(root.errMsg(err), true));
    root.toast(['Opened: ', { raw: p.name }, '. Mark it Ordered when you have paid.']);
    return true;
  }

  async function guide(how) {
    if (!gadgetOpen() || !hasParts() || guiding) return false;
    guiding = true;
    try {
      await saves;
      const r = await ask('paper', g.id, how);
      if (!r) return true;
      if (how === 'open') {
        root.toast('Opened in your PDF app. Print it there.');
      } else {
        root.toast('Saved in Guides.');
        if (root.Guides && typeof root.Guides.show === 'function') root.Guides.show(r.name);
        else root.setView('guides');
      }
    } finally {
      guiding = false;
    }
    return true;
  }

  // A question whose body starts with the person's own name for a thing:
  // the name is marked as theirs before the page's wording pass sees it.
  function confirmNamed(title, name, rest, okText) {
    const asked = root.confirmDialog(title, name + rest, okText);
    const body = root.$('#modal .modal-body');
    if (body) body.innerHTML = raw(name) + esc(rest);
    return asked;
  }

  function field(label, name, value, extra) {
    return '<label class="field"><span class="label">' + label + '</span><input name="' + name + '" value="' + esc(value) + '" ' +
      (extra || '') + ' data-raw></label>';
  }
  const formValues = (form) => {
    const out = {};
    for (const el of form.elements) if (el.name) out[el.name] = String(el.value).trim();
    return out;
  };

  function partDialog(i) {
    const old = i == null ? null : parts(g)[i];
    const p = old || { qty: 1, group: 'hardware' };
    const card = root.openModal('<form class="g-form g-dialog" novalidate><h2 class="modal-title">' + (old ? 'Change this part' : 'Add a part') + '</h2>' +
      field('Name', 'name', p.name) + field('Exact model', 'model', p.model) + field('What it does', 'what', p.what) +
      '<div class="g-pair">' + field('Price for one, in dollars', 'price', priced(p) ? String(p.price) : '', 'inputmode="decimal" autocomplete="off"') +
      field('How many', 'qty', String(p.qty || 1), 'inputmode="numeric" autocomplete="off"') + '</div>' +
      '<div class="g-pair">' + field('Shop', 'shop', p.shop) +
      '<label class="field"><span class="label">Kind</span><select name="group">' + GROUPS.map((grp) =>
        '<option value="' + grp.id + '"' + (grp.id === (p.group || 'hardware') ? ' selected' : '') + '>' + esc(grp.name) + '</option>').join('') +
      '</select></label></div>' + field('Link to the shop', 'url', p.url, 'placeholder="https://" autocomplete="off" spellcheck="false"') +
      '<div class="modal-actions">' + (old ? '<button type="button" class="btn danger g-left-btn" data-act="remove-part">Remove</button>' : '') +
      '<button type="button" class="btn" data-act="close">Cancel</button><button type="submit" class="btn primary">Save</button></div></form>', 'narrow');
    const form = root.$('form', card);
    root.$('[name="name"]', form).focus();
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const fields = formValues(form);
      const problem = partProblem(fields);
      if (problem) { root.toast(problem, true); return; }
      const made = partFromForm(old, fields);
      await saves;
      const next = JSON.parse(JSON.stringify(g));
      if (old) next.parts[i] = made; else next.parts.push(made);
      const r = await ask('save', next);
      if (!r) return;
      g = r.gadget;
      root.closeModal();
      draw();
    });
    const remove = root.$('[data-act="remove-part"]', form);
    if (remove) {
      remove.addEventListener('click', async () => {
        root.closeModal();
        const yes = await confirmNamed('Remove this part?', old.name, ' is taken off this gadget\'s list.', 'Remove');
        if (!yes || !g) return;
        // A save may have answered meanwhile with a fresh copy of the list.
        let at = parts(g).indexOf(old);
        if (at < 0 && old.id) at = parts(g).findIndex((q) => q.id === old.id);
        if (at < 0) return;
        g.parts.splice(at, 1);
        draw();
        save();
      });
    }
  }

  function editDialog() {
    const card = root.openModal('<form class="g-form g-dialog" novalidate><h2 class="modal-title">Edit gadget</h2>' +
      field('Name', 'name', g.name) +
      '<label class="field"><span class="label">What it is</span><textarea name="about" data-raw>' + esc(g.about) + '</textarea></label>' +
      '<div class="modal-actions"><button type="button" class="btn danger g-left-btn" data-act="delete">Delete gadget</button>' +
      '<button type="button" class="btn" data-act="close">Cancel</button><button type="submit" class="btn primary">Save</button></div></form>', 'narrow');
    const form = root.$('form', card);
    root.$('[name="name"]', form).focus();
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const fields = formValues(form);
      if (!fields.name) { root.toast('Type a name first.', true); return; }
      await saves;
      const r = await ask('save', Object.assign(JSON.parse(JSON.stringify(g)), { name: fields.name, about: fields.about }));
      if (!r) return;
      g = r.gadget;
      root.closeModal();
      draw();
    });
    root.$('[data-act="delete"]', form).addEventListener('click', async () => {
      root.closeModal();
      const gone = g;
      const yes = await confirmNamed('Delete this gadget?', gone.name, ' goes to the Trash, with its parts list.', 'Delete');
      if (!yes) return;
      await saves;
      const r = await ask('remove', gone.id);
      if (!r) return;
      if (g && g.id === gone.id) { g = null; topKey = null; }
      root.setView('home');
    });
  }

  function copyDialog() {
    let material = otherMaterial(g.material || 'print');
    let typed = false;
    const card = root.openModal('<form class="g-form g-dialog" novalidate><h2 class="modal-title">Make a copy</h2>' +
      '<p class="modal-body">For building it once more. The copy has its own list, with nothing bought yet.</p>' +
      '<div class="g-made"><div class="switch small" role="group" aria-label="Made of">' + MATERIALS.map((m) =>
        '<button type="button" data-copy-material="' + m.id + '" class="' + (m.id === material ? 'on' : '') + '">' + esc(m.label) + '</button>').join('') +
      '</div></div>' + field('Name', 'name', copyName(g.name, material)) +
      '<div class="modal-actions"><button type="button" class="btn" data-act="close">Cancel</button>' +
      '<button type="submit" class="btn primary">Make the copy</button></div></form>', 'narrow');
    const form = root.$('form', card);
    const name = root.$('[name="name"]', form);
    name.addEventListener('input', () => { typed = true; });
    form.addEventListener('click', (e) => {
      const b = e.target.closest('[data-copy-material]');
      if (!b) return;
      material = b.dataset.copyMaterial;
      for (const o of root.$$('[data-copy-material]', form)) o.classList.toggle('on', o === b);
      if (!typed) name.value = copyName(g.name, material);
    });
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const chosen = name.value.trim();
      if (!chosen) { root.toast('Type a name first.', true); return; }
      await saves;
      const r = await ask('copy', g.id, { name: chosen, material });
      if (!r) return;
      root.closeModal();
      show(r.gadget);
      root.toast('This is the copy.');
    });
  }

  function setMaterial(button) {
    g.material = button.dataset.material;
    const where = button.dataset.where;
    draw('[data-where="' + where + '"][data-material="' + g.material + '"]');
    save();
  }

  function flipStep(i) {
    const s = g.steps && g.steps[i];
    if (!s) return;
    s.done = !s.done;
    draw('[data-step="' + i + '"]');
    save();
  }

  function seeResale() {
    if (!pick('facts')) return;
    const target = root.$('#g-resale');
    if (target) target.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }

  // One click handler for the view, its tabs and the dialogs it opens.
  doc.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el || !g) return;
    // Other pages' dialogs share the modal: only this page's own are handled.
    const inView = el.closest('[data-view="gadget"], #tabs, .g-dialog');
    if (!inView) return;
    const tabBtn = el.closest('#tabs [data-tab]');
    if (tabBtn) { pick(tabBtn.dataset.tab); return; }
    const state = el.closest('[data-part][data-state]');
    if (state) { markState(Number(state.dataset.part), state.dataset.state); return; }
    const material = el.closest('[data-material]');
    if (material) { setMaterial(material); return; }
    const step = el.closest('[data-step]');
    if (step) { flipStep(Number(step.dataset.step)); return; }
    const jump = el.closest('[data-jump]');
    if (jump) {
      const target = root.$('#g-sec-' + jump.dataset.jump);
      if (target) target.scrollIntoView({ behavior: 'smooth', block: 'start' });
      return;
    }
    const act = el.closest('[data-act]');
    if (!act) return;
    switch (act.dataset.act) {
      case 'buy-next': buyNext(); break;
      case 'video': root.api.openUrl(g.video.url).catch((err) => root.toast(root.errMsg(err), true)); break;
      case 'guide-save': guide('save'); break;
      case 'guide-open': guide('open'); break;
      case 'copy': copyDialog(); break;
      case 'edit': editDialog(); break;
      case 'add-part': partDialog(null); break;
      case 'change': partDialog(Number(act.dataset.part)); break;
      case 'new-list': newListDialog(); break;
      case 'prompt': copyPrompt(act); break;
      case 'answer': sendAnswer(act); break;
      case 'see-resale': seeResale(); break;
      case 'close': root.closeModal(); break;
      default: break;
    }
  });

  doc.addEventListener('view', (e) => {
    if (e.detail === 'gadget' && g) draw();
    else drawTabs();
  });

  root.Gadget = {
    show,
    open,
    pick,
    guide: () => guide('save'),
    next: buyNext,
    get settled() { return saves; },
    // The open gadget as the page holds it, for the self-test.
    get gadget() { return g; },
    get tab() { return tab; },
  };
})(typeof window !== 'undefined' ? window : null);
