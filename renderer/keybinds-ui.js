// The Settings section Keybinds: every action with its keys, and the window
// that records a new key. It works only through `GadgetKeys.bridge`.
(function () {
  'use strict';
  const R = window.KeyRules;
  const APP = R.APP;

  const KEY_ICON = '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="3" y="6" width="18" height="12" rx="2"/>' +
    '<path d="M7 10h1M11 10h2M16 10h1M8 14h8"/></svg>';
  const PLUS = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 6v12M6 12h12"/></svg>';
  const UNDO = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M9 7L5 11l4 4"/><path d="M5 11h9a5 5 0 0 1 0 10h-3"/></svg>';

  const bridge = () => window.GadgetKeys && window.GadgetKeys.bridge;
  const caps = (key) => R.label(key).split(/\+(?!$)/).map((p) => '<kbd>' + esc(p) + '</kbd>').join('');
  const labels = (keys, joiner, none) => (keys.length ? keys.map((k) => R.label(k)).join(joiner) : none);

  function actionHtml(a) {
    const keys = a.keys.map((k, i) =>
      '<button type="button" class="kb-key" data-kb-change="' + i + '" title="Click to change">' + caps(k) + '</button>');
    const parts = keys.length ? keys.join('') : '<span class="kb-off">Off</span>';
    const add = a.keys.length < R.MAX_KEYS
      ? '<button type="button" class="kb-add" data-kb-add="" title="' + (a.keys.length ? 'Add another keybind' : 'Add a keybind') +
        '" aria-label="' + (a.keys.length ? 'Add another keybind' : 'Add a keybind') + '">' + PLUS + '</button>'
      : '';
    const resetTip = 'Reset to ' + labels(a.table, ' or ', 'no key');
    const reset = '<button type="button" class="kb-reset" data-kb-reset="" title="' + esc(resetTip) + '" aria-label="' +
      esc(resetTip) + '"' + (a.differs ? '' : ' hidden') + '>' + UNDO + '</button>';
    return '<div class="kb-row" data-kb-id="' + esc(a.id) + '"><div class="kb-text"><div class="kb-name">' + esc(a.name) + '</div>' +
      (a.about ? '<div class="kb-about">' + esc(a.about) + '</div>' : '') + '</div>' +
      '<div class="kb-keys">' + parts + add + reset + '</div></div>';
  }

  function draw() {
    const card = document.getElementById('keybinds-card');
    const b = bridge();
    if (!card || !b) return;
    const s = b.state();
    card.innerHTML = '<div class="kb-head"><span class="kb-icon">' + KEY_ICON + '</span><div class="kb-head-text">' +
      '<h2>Keybinds</h2><p class="sub">They work while Partwise is in front. Click one to change it.</p></div>' +
      (s.changed ? '<button type="button" class="btn small" data-kb-reset-all="">Reset all</button>' : '') + '</div>' +
      s.groups.map((g) => '<div class="kb-group"><h3 class="kb-group-name">' + esc(g.group) + '</h3>' +
        g.actions.map(actionHtml).join('') + '</div>').join('');
  }

  function actionOf(id) {
    const s = bridge().state();
    for (const g of s.groups) for (const a of g.actions) if (a.id === id) return a;
    return null;
  }

  function reset(id) {
    const a = actionOf(id);
    const r = bridge().reset(id);
    if (r.error === 'taken') {
      toast([APP + ' already uses ' + R.label(r.key) + ' for ' + r.other + '. Change that one first.']);
      return;
    }
    if (r.error) return;
    toast(a.name + ' is back to ' + labels(a.table, ' and ', 'no key') + '.');
  }

  // ---- the recorder ----

  const MESSAGES = {
    empty: () => 'Press at least one key.',
    'no-key': () => 'Add a key to those, like a letter, a number or an F key.',
    unknown: () => esc(APP) + ' can\u2019t listen for that key. Try another.',
    same: () => 'It already has this keybind.',
    app: (r) => esc(APP) + ' already uses this for <b>' + esc(r.other) + '</b>.',
    'too-many': () => 'That\u2019s as many keybinds as one action can have.',
  };
  const message = (r) => (MESSAGES[r.error] || MESSAGES.unknown)(r);

  let rec = null;

  function recorderHtml(a, index) {
    const changing = index >= 0;
    return '<div class="kb-rec-card" role="dialog" aria-modal="true" tabindex="-1">' +
      '<h2 class="modal-title">' + (changing ? 'Change keybind' : 'Add a keybind') + '</h2>' +
      '<p class="kb-rec-for">' + esc(a.name) + (changing ? ' \u00b7 now ' + esc(R.label(a.keys[index])) : '') + '</p>' +
      '<p class="kb-rec-hint">Press and hold the keys you want to use.</p>' +
      '<div class="kb-field listening" aria-live="polite"><span class="kb-field-text">Press your keys\u2026</span></div>' +
      '<p class="kb-msg" aria-live="polite"></p>' +
      '<div class="modal-actions">' +
      (changing ? '<button type="button" class="btn danger" data-rec="remove" tabindex="-1">Remove</button>' : '') +
      '<button type="button" class="btn" data-rec="clear" tabindex="-1">Clear</button>' +
      '<button type="button" class="btn" data-rec="cancel" tabindex="-1">Cancel</button>' +
      '<button type="button" class="btn primary" data-rec="save" tabindex="-1" disabled>Save keybind</button></div></div>';
  }

  function show(look, html, msg) {
    const field = rec.el.querySelector('.kb-field');
    field.className = 'kb-field ' + look;
    field.querySelector('.kb-field-text').innerHTML = html;
    rec.el.querySelector('.kb-msg').innerHTML = msg || '';
    rec.el.querySelector('[data-rec="save"]').disabled = look !== 'good' && look !== 'warn';
  }

  function listen() {
    rec.key = null;
    show('listening', 'Press your keys\u2026', '');
  }

  function heldMods(e) {
    const mods = new Set();
    if (e.ctrlKey) mods.add('CommandOrControl');
    if (e.altKey) mods.add('Alt');
    if (e.shiftKey) mods.add('Shift');
    if (e.metaKey) mods.add('Super');
    return mods;
  }

  function tryKey(pressed) {
    rec.key = null;
    show('checking', esc(R.label(pressed.text)), '');
    const r = bridge().check(rec.id, pressed.text, rec.index);
    if (r.error) {
      show('error', esc(R.label(pressed.text)), message(r));
      return;
    }
    rec.key = r.key;
    show(r.warn ? 'warn' : 'good', esc(R.label(r.key)), r.warn ? esc(r.warn) : '');
  }

  function onKeyDown(e) {
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.repeat) return;
    const pressed = R.fromEvent(e);
    if (!pressed.key && !R.isModifierCode(e.code)) {
      rec.key = null;
      show('error', '?', message({ error: 'unknown' }));
      return;
    }
    if (!pressed.key) {
      rec.key = null;
      const mods = R.modLabels(pressed.mods);
      if (mods.length) show('listening', esc(mods.join('+') + '+\u2026'), '');
      return;
    }
    // Windows reports Print Screen only when it is let go.
    if (pressed.key === 'PrintScreen') return;
    tryKey(pressed);
  }

  function onKeyUp(e) {
    e.preventDefault();
    e.stopImmediatePropagation();
    const pressed = R.fromEvent(e);
    if (pressed.key === 'PrintScreen') { tryKey(pressed); return; }
    if (rec.key !== null || !rec.el.querySelector('.kb-field.listening')) return;
    const mods = R.modLabels(heldMods(e));
    if (mods.length) show('listening', esc(mods.join('+') + '+\u2026'), '');
    else listen();
  }

  const swallow = (e) => { e.preventDefault(); e.stopImmediatePropagation(); };
  const onBlur = () => bridge().suspend(false);
  const onFocus = () => bridge().suspend(true);

  function closeRecorder() {
    if (!rec) return;
    window.removeEventListener('keydown', onKeyDown, true);
    window.removeEventListener('keyup', onKeyUp, true);
    window.removeEventListener('keypress', swallow, true);
    window.removeEventListener('blur', onBlur);
    window.removeEventListener('focus', onFocus);
    rec.el.remove();
    rec = null;
    bridge().suspend(false);
  }

  function openRecorder(id, index) {
    const a = actionOf(id);
    if (!a) return;
    closeRecorder();
    const el = document.createElement('div');
    el.className = 'kb-rec';
    el.innerHTML = recorderHtml(a, index);
    document.body.appendChild(el);
    rec = { el, id, index, key: null, name: a.name };
    bridge().suspend(true);
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('keypress', swallow, true);
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    // No button keeps the focus, so Space or Return can't press one.
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    el.querySelector('.kb-rec-card').focus({ preventScroll: true });

    let pressedOnBackdrop = false;
    el.addEventListener('mousedown', (e) => { pressedOnBackdrop = e.target === el; });
    el.addEventListener('mouseup', (e) => {
      if (pressedOnBackdrop && e.target === el) closeRecorder();
      pressedOnBackdrop = false;
    });
    el.addEventListener('click', (e) => {
      const button = e.target instanceof Element ? e.target.closest('[data-rec]') : null;
      if (!button || button.disabled) return;
      const what = button.getAttribute('data-rec');
      if (what === 'cancel') closeRecorder();
      else if (what === 'clear') listen();
      else if (what === 'save') save();
      else if (what === 'remove') remove();
    });
  }

  function save() {
    if (!rec || !rec.key) return;
    const key = rec.key;
    const name = rec.name;
    const r = bridge().set(rec.id, rec.index, key);
    if (r.error) {
      show('error', esc(R.label(key)), message(r));
      return;
    }
    closeRecorder();
    draw();
    toast(R.label(key) + ' now does ' + name + '.');
  }

  function remove() {
    if (!rec) return;
    const { id, index, name } = rec;
    const r = bridge().set(id, index, null);
    if (r.error) return;
    closeRecorder();
    draw();
    const left = actionOf(id).keys;
    toast(left.length ? 'Removed. ' + name + ' still has ' + labels(left, ' and ', '') + '.' : name + ' has no keybind now.');
  }

  document.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    const card = document.getElementById('keybinds-card');
    if (!el || !card || !card.contains(el)) return;
    if (el.closest('[data-kb-reset-all]')) {
      bridge().resetAll();
      toast('Every keybind is back to how it came.');
      return;
    }
    const row = el.closest('.kb-row');
    if (!row) return;
    const id = row.getAttribute('data-kb-id');
    const change = el.closest('[data-kb-change]');
    if (change) { openRecorder(id, Number(change.getAttribute('data-kb-change'))); return; }
    if (el.closest('[data-kb-add]')) { openRecorder(id, -1); return; }
    if (el.closest('[data-kb-reset]')) reset(id);
  });

  function mount() {
    const b = bridge();
    if (!b) return;
    b.onState(draw);
    draw();
  }

  window.KeybindsPage = { mount, draw, open: openRecorder, close: closeRecorder };
})();
