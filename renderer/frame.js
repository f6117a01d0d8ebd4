// The main window's own frame: the side menu that tucks down to its icons,
// the top bar with the open view's tabs and the light/dark button, the steps
// that make the bar fit, and the app's own labels in place of the system's
// tooltips. The window has no system frame; the bar moves it through the
// host (its drag region), and the host draws its own buttons at the bar's
// right end, where the bar keeps room for them.
(function () {
  'use strict';
  const NARROW = 760;
  const FIT_STEPS = ['fr-short', 'fr-icons', 'fr-tight'];
  const TIP_DELAY = 450;
  const TIP_AGAIN = 60;
  const TIP_RECENT = 300;

  const doc = document.documentElement;
  const state = { hidden: false, peek: false, narrow: false };
  let opts = {};
  let parts = null;

  const svg = (body) => '<svg viewBox="0 0 24 24" aria-hidden="true">' + body + '</svg>';
  const ICON_SIDE = svg('<rect x="3.5" y="4.5" width="17" height="15" rx="4"/><path d="M9.5 4.5v15"/>');
  const ICON_SUN = '<svg class="fr-sun" viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="4"/>' +
    '<path d="M12 2.8v2M12 19.2v2M2.8 12h2M19.2 12h2M5.5 5.5l1.4 1.4M17.1 17.1l1.4 1.4M5.5 18.5l1.4-1.4M17.1 6.9l1.4-1.4"/></svg>';
  const ICON_MOON = '<svg class="fr-moon" viewBox="0 0 24 24" aria-hidden="true"><path d="M19.5 14.6A8 8 0 0 1 9.4 4.5a8 8 0 1 0 10.1 10.1z"/></svg>';

  const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');
  const isDark = () => darkQuery.matches;

  // The key the person gave an action, for the frame's titles.
  function withKey(name, action) {
    const keys = window.GadgetKeys;
    const label = keys && typeof keys.label === 'function' ? keys.label(action) : '';
    return label ? name + ' (' + label + ')' : name;
  }
  function setName(el, name, action) {
    el.setAttribute('aria-label', name);
    const title = withKey(name, action);
    // A title taken off while its label shows is put back by the label.
    if (el.hasAttribute('data-tip')) el.setAttribute('data-tip', title);
    else el.setAttribute('title', title);
  }

  function build() {
    const bar = document.getElementById('topbar');
    const card = document.getElementById('card');
    if (!bar || !card) return null;
    const start = document.createElement('div');
    start.className = 'fr-start';
    const mid = document.createElement('div');
    mid.className = 'fr-mid';
    const end = document.createElement('div');
    end.className = 'fr-end';
    // Whatever the bar held already goes to its start area.
    while (bar.firstChild) start.appendChild(bar.firstChild);
    bar.append(start, mid, end);

    const sideBtn = document.createElement('button');
    sideBtn.id = 'fr-side-btn';
    sideBtn.type = 'button';
    sideBtn.setAttribute('data-keybind', 'sideMenu');
    sideBtn.innerHTML = ICON_SIDE;
    sideBtn.addEventListener('click', () => toggle());

    const drag = document.createElement('div');
    drag.id = 'fr-drag';

    const theme = document.createElement('button');
    theme.type = 'button';
    theme.className = 'fr-icon-btn fr-theme';
    theme.setAttribute('data-keybind', 'lightDark');
    theme.innerHTML = ICON_SUN + ICON_MOON;
    theme.addEventListener('click', () => flip());
    end.appendChild(theme);

    const cover = document.createElement('div');
    cover.id = 'fr-cover';
    cover.addEventListener('mousedown', (e) => { e.preventDefault(); endPeek(); });
    card.appendChild(cover);

    document.body.append(drag, sideBtn);
    return { bar, card, start, mid, end, sideBtn, theme, cover };
  }

  // ---- the side menu ----

  function rowCount() {
    return document.querySelectorAll('#side .side-row').length;
  }

  function draw() {
    if (!parts) return;
    state.narrow = window.innerWidth <= NARROW;
    const tucked = state.narrow ? !state.peek : state.hidden;
    doc.classList.toggle('fr-narrow', state.narrow);
    doc.classList.toggle('fr-tucked', tucked);
    doc.classList.toggle('fr-peek', state.narrow && state.peek);
    doc.classList.toggle('fr-many', rowCount() > 8);
    doc.classList.toggle('narrow', state.narrow);
    doc.classList.toggle('many', rowCount() > 8);
    setName(parts.sideBtn, tucked ? 'Show the side menu' : 'Hide the side menu', 'side.menu');
    setName(parts.theme, isDark() ? 'Light mode' : 'Dark mode', 'light.dark');
  }

  function toggle() {
    // The window may have crossed the line before its resize event came.
    onResize();
    if (state.narrow) {
      state.peek = !state.peek;
    } else {
      state.hidden = !state.hidden;
      if (typeof opts.onTuck === 'function') opts.onTuck(state.hidden);
    }
    draw();
    return true;
  }

  function endPeek() {
    if (!state.peek) return;
    state.peek = false;
    draw();
  }

  let wasNarrow = null;
  function onResize() {
    const narrow = window.innerWidth <= NARROW;
    if (wasNarrow !== null && narrow !== wasNarrow) state.peek = false;
    wasNarrow = narrow;
    draw();
  }

  // ---- light and dark ----

  let flipTimer = null;
  function flip() {
    const word = isDark() ? 'light' : 'dark';
    doc.classList.add('fr-flip');
    clearTimeout(flipTimer);
    flipTimer = setTimeout(() => doc.classList.remove('fr-flip'), 600);
    if (typeof opts.onTheme === 'function') opts.onTheme(word);
    return true;
  }

  // ---- tabs in the bar ----

  // A strip names its view in its mark, or sits inside it.
  function moveTabs() {
    for (const strip of document.querySelectorAll('[data-bar-tabs]')) {
      const name = strip.getAttribute('data-bar-tabs');
      const view = (name && document.querySelector('.view[data-view="' + CSS.escape(name) + '"]')) || strip.closest('.view');
      if (!view) continue;
      const box = document.createElement('div');
      box.className = 'fr-tabs';
      box.appendChild(strip);
      parts.mid.appendChild(box);
      const follow = () => { box.hidden = view.hidden; };
      follow();
      new MutationObserver(follow).observe(view, { attributes: true, attributeFilter: ['hidden'] });
    }
  }

  // ---- fitting the bar ----

  function shownStrip() {
    for (const box of parts.mid.children) {
      if (box.hidden) continue;
      const strip = box.firstElementChild;
      if (!strip || strip.hidden) continue;
      const r = strip.getBoundingClientRect();
      if (r.width > 0) return r;
    }
    return null;
  }
  function fits() {
    const strip = shownStrip();
    if (!strip) return true;
    const bar = parts.bar.getBoundingClientRect();
    const btn = parts.sideBtn.getBoundingClientRect();
    const end = parts.end.getBoundingClientRect();
    return strip.left >= Math.max(bar.left, btn.right) + 6 && end.right <= bar.right - 9;
  }
  let fitting = false;
  function fit() {
    if (!parts || fitting) return;
    fitting = true;
    try {
      parts.bar.classList.remove(...FIT_STEPS);
      for (const step of FIT_STEPS) {
        if (fits()) break;
        parts.bar.classList.add(step);
      }
    } finally {
      fitting = false;
    }
  }
  let fitQueued = false;
  function queueFit() {
    if (fitQueued) return;
    fitQueued = true;
    requestAnimationFrame(() => { fitQueued = false; fit(); });
  }
  function watchFit() {
    const sizes = new ResizeObserver(queueFit);
    sizes.observe(parts.bar);
    // The bar's own class changes are the fitting itself, not a reason to fit.
    new MutationObserver((changes) => {
      if (changes.some((c) => c.target !== parts.bar)) queueFit();
    }).observe(parts.bar, { subtree: true, childList: true, characterData: true, attributes: true });
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(queueFit);
  }

  // ---- the app's own labels ----

  let tip = null;
  let tipFor = null;
  let tipTimer = null;
  let lastHidden = 0;

  function tipBox() {
    if (!tip) {
      tip = document.createElement('div');
      tip.id = 'fr-tip';
      tip.setAttribute('role', 'tooltip');
      tip.hidden = true;
      document.body.appendChild(tip);
    }
    return tip;
  }

  // What can be read on the element already: its menu label, else its text.
  function readable(el) {
    const label = el.matches('.side-row, .side-brand') ? el.querySelector('span:not(.badge)') : null;
    const holder = label || el;
    const text = (holder.textContent || '').replace(/\s+/g, ' ').trim();
    const cut = holder.scrollWidth > holder.clientWidth + 1;
    return { text, cut };
  }
  function repeatsText(el, title) {
    if (doc.classList.contains('fr-tucked') && el.closest('#side') && el.matches('.side-row, .side-brand')) return false;
    const { text, cut } = readable(el);
    return text === title && !cut;
  }

  function fillTip(box, el, title) {
    box.textContent = '';
    const m = el.hasAttribute('data-keybind') ? /^(.*) \(([^()]+)\)$/.exec(title) : null;
    if (m) {
      const name = document.createElement('span');
      name.textContent = m[1];
      const key = document.createElement('kbd');
      key.textContent = m[2];
      box.append(name, key);
    } else {
      box.textContent = title;
    }
  }

  function placeTip(box, el) {
    const r = el.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    const W = window.innerWidth;
    const H = window.innerHeight;
    let x;
    let y;
    if (el.closest('#side') || el.id === 'fr-side-btn') {
      x = r.right + 10;
      y = r.top + r.height / 2 - b.height / 2;
    } else {
      x = r.left + r.width / 2 - b.width / 2;
      y = r.bottom + 8;
      if (y + b.height > H - 8) y = r.top - 8 - b.height;
    }
    x = Math.min(Math.max(8, x), W - 8 - b.width);
    y = Math.min(Math.max(8, y), H - 8 - b.height);
    box.style.left = Math.round(x) + 'px';
    box.style.top = Math.round(y) + 'px';
  }

  function hideTip() {
    clearTimeout(tipTimer);
    tipTimer = null;
    if (tip && !tip.hidden) { tip.hidden = true; lastHidden = Date.now(); }
    const el = tipFor;
    tipFor = null;
    if (el && el.hasAttribute('data-tip')) {
      // A title put on while the label showed wins over the one taken off.
      if (!el.hasAttribute('title')) el.setAttribute('title', el.getAttribute('data-tip'));
      el.removeAttribute('data-tip');
    }
  }

  function overTip(e) {
    if (e.pointerType === 'touch' || e.buttons) return;
    const target = e.target instanceof Element ? e.target : null;
    const el = target ? target.closest('[title], [data-tip]') : null;
    if (el && el === tipFor) return;
    if (tipFor) hideTip();
    if (!el) return;
    const title = el.getAttribute('title');
    if (!title) return;
    el.setAttribute('data-tip', title);
    el.removeAttribute('title');
    tipFor = el;
    const wait = Date.now() - lastHidden < TIP_RECENT ? TIP_AGAIN : TIP_DELAY;
    tipTimer = setTimeout(() => {
      tipTimer = null;
      if (tipFor !== el || !el.isConnected) return;
      const text = el.getAttribute('data-tip') || '';
      if (!text || repeatsText(el, text)) return;
      const box = tipBox();
      fillTip(box, el, text);
      box.hidden = false;
      placeTip(box, el);
    }, wait);
  }
  function outTip(e) {
    if (!tipFor) return;
    const to = e.relatedTarget instanceof Node ? e.relatedTarget : null;
    if (to && tipFor.contains(to)) return;
    hideTip();
  }

  function watchTips() {
    document.addEventListener('pointerover', overTip, true);
    document.addEventListener('pointerout', outTip, true);
    for (const type of ['pointerdown', 'keydown', 'wheel']) document.addEventListener(type, hideTip, true);
    document.addEventListener('scroll', hideTip, true);
    window.addEventListener('blur', hideTip);
  }

  // ---- start ----

  function init() {
    parts = build();
    if (!parts) return;
    moveTabs();
    watchFit();
    watchTips();
    window.addEventListener('resize', onResize);
    document.addEventListener('view', endPeek);
    darkQuery.addEventListener('change', draw);
    onResize();
  }

  function start(options) {
    if (!parts) { pending = options || {}; return; }
    opts = options || {};
    state.hidden = !!opts.tucked;
    state.peek = false;
    draw();
    fit();
    // Nothing slides or fades until the first state is drawn.
    requestAnimationFrame(() => requestAnimationFrame(() => doc.classList.add('fr-ready')));
  }

  // The script runs at the end of the body, so the frame's parts are there;
  // a start asked for before they were is kept for then.
  let pending = null;
  const ready = () => {
    init();
    if (pending) start(pending);
  };
  if (document.getElementById('topbar')) ready();
  else document.addEventListener('DOMContentLoaded', ready, { once: true });

  window.Frame = {
    start,
    toggle,
    flip,
    retitle: draw,
    fit,
    state: () => ({ hidden: state.hidden, peek: state.peek, narrow: state.narrow }),
  };
})();
