// Every key the main window listens for, in one table, and the one key
// handler that runs their actions. The person's own keys (the setting
// "keybinds") replace an action's table keys; the Settings section changes
// them through `GadgetKeys.bridge`. The table also loads under node.
(function () {
  'use strict';
  const TABLE = [
    { group: 'Gadgets', actions: [
      { id: 'gadget.new', name: 'New gadget', about: 'From a video link.', keys: ['CommandOrControl+N'] },
      { id: 'home', name: 'Your gadgets', about: '', keys: ['CommandOrControl+1'] },
      { id: 'shopping', name: 'Shopping list', about: '', keys: ['CommandOrControl+2'] },
      { id: 'guides', name: 'Guides', about: 'The PDFs you saved.', keys: ['CommandOrControl+3'] },
      { id: 'settings.open', name: 'Open Settings', about: '', keys: ['CommandOrControl+,'] },
    ] },
    { group: 'In a gadget', actions: [
      { id: 'tab.parts', name: 'Parts', about: '', keys: ['P'] },
      { id: 'tab.diagram', name: 'Diagram', about: '', keys: ['D'] },
      { id: 'tab.wiring', name: 'Wiring', about: '', keys: ['W'] },
      { id: 'tab.steps', name: 'Steps', about: '', keys: ['S'] },
      { id: 'tab.case', name: 'Case', about: '', keys: ['C'] },
      { id: 'tab.facts', name: 'Good to know', about: '', keys: ['G'] },
      { id: 'guide.pdf', name: 'Save the guide as a PDF', about: 'Diagram, parts, wiring, steps and case.', keys: ['CommandOrControl+E'] },
      { id: 'buy.next', name: 'Open the next part to buy', about: 'In your browser.', keys: ['B'] },
    ] },
    { group: 'Window', actions: [
      { id: 'side.menu', name: 'Hide or show the side menu', about: 'Its icons stay.', keys: ['CommandOrControl+B'] },
      { id: 'light.dark', name: 'Light or dark', about: '', keys: ['CommandOrControl+Shift+L'] },
    ] },
  ];

  if (typeof window === 'undefined') {
    module.exports = { TABLE };
    return;
  }

  const R = window.KeyRules;
  const fns = new Map();
  const listeners = [];
  let own = {};
  let suspended = false;

  function state() {
    let changed = false;
    const groups = TABLE.map((g) => ({
      group: g.group,
      actions: g.actions.map((a) => {
        const keys = R.keysOf(TABLE, own, a.id);
        const differs = !R.sameList(keys, a.keys);
        if (differs) changed = true;
        return { id: a.id, name: a.name, about: a.about, keys, table: a.keys.slice(), differs };
      }),
    }));
    return { groups, changed };
  }

  function redraw() {
    if (window.Frame && typeof window.Frame.retitle === 'function') window.Frame.retitle();
    const s = state();
    for (const fn of listeners) {
      try { fn(s); } catch (err) { console.error('keybinds: ' + (err && err.message ? err.message : err)); }
    }
  }

  // The whole map is the setting. Settings patches merge key by key, so the
  // old map is cleared first: an action put back to its table keys must lose
  // its entry, not keep the last one saved.
  let saving = Promise.resolve();
  function save() {
    const map = JSON.parse(JSON.stringify(own));
    saving = saving.then(async () => {
      const api = window.app;
      if (!api || typeof api.setSettings !== 'function') return;
      try {
        await api.setSettings({ keybinds: null });
        await api.setSettings({ keybinds: map });
      } catch (err) {
        if (typeof window.toast === 'function') window.toast(window.errMsg ? window.errMsg(err) : String(err), true);
      }
    });
    return saving;
  }

  function changeTo(next) {
    own = next;
    redraw();
    save();
  }

  const bridge = {
    state,
    check: (id, key, index) => R.check(TABLE, own, id, key, Number.isInteger(index) ? index : -1),
    set(id, index, key) {
      const r = R.setKey(TABLE, own, id, index, key);
      if (r.error) return r;
      changeTo(r.own);
      return { ok: true, warn: r.warn || '' };
    },
    reset(id) {
      const r = R.resetKey(TABLE, own, id);
      if (r.error) return r;
      changeTo(r.own);
      return { ok: true };
    },
    resetAll() {
      changeTo({});
      return { ok: true };
    },
    suspend(on) { suspended = !!on; },
    onState(fn) { if (typeof fn === 'function') listeners.push(fn); },
    saved: () => saving,
  };

  function label(id) {
    const keys = R.keysOf(TABLE, own, id);
    return keys.length ? R.label(keys[0]) : '';
  }

  function run(id) {
    const fn = fns.get(id);
    return fn ? fn() : false;
  }

  function load(saved) {
    own = R.cleanOwn(TABLE, saved);
    redraw();
  }

  // Where typing goes: keys without Ctrl belong to the field.
  const NOT_TEXT = new Set(['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'image', 'file']);
  function inTextField(el) {
    if (!el || !(el instanceof Element)) return false;
    if (el.isContentEditable) return true;
    const tag = el.tagName;
    if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
    if (tag === 'INPUT') return !NOT_TEXT.has(String(el.type || 'text').toLowerCase());
    return false;
  }
  const FIELD_KEYS = new Set(['A', 'C', 'V', 'X', 'Z', 'Y', 'Up', 'Down', 'Left', 'Right', 'Home', 'End',
    'Backspace', 'Delete', 'Return']);

  // Space presses a button reached with the keyboard; arrows move a slider.
  function ownKey(el, key, plain) {
    if (!plain || !el || !(el instanceof Element)) return false;
    const tag = el.tagName;
    const type = tag === 'INPUT' ? String(el.type || '').toLowerCase() : '';
    if (key === 'Space' && (tag === 'BUTTON' || tag === 'SUMMARY' || type === 'checkbox' || type === 'radio')) return true;
    if (['Left', 'Right', 'Home', 'End'].includes(key) && (type === 'range' || type === 'radio')) return true;
    return false;
  }

  function actionFor(pressed) {
    for (const g of TABLE) {
      for (const a of g.actions) {
        if (R.keysOf(TABLE, own, a.id).some((k) => R.same(k, pressed))) return a.id;
      }
    }
    return null;
  }

  function onKey(e) {
    if (suspended || e.defaultPrevented || e.isComposing) return;
    const pressed = R.fromEvent(e);
    if (!pressed.key) return;
    const focus = document.activeElement;
    const plain = pressed.mods.size === 0;
    if (inTextField(focus)) {
      if (!pressed.mods.has('CommandOrControl') || FIELD_KEYS.has(pressed.key)) return;
    }
    if (ownKey(focus, pressed.key, plain)) return;
    const id = actionFor(pressed);
    if (!id) return;
    if (e.repeat) { e.preventDefault(); return; }
    const fn = fns.get(id);
    if (!fn || window.modalOpen) return;
    if (fn() === false) return;
    e.preventDefault();
  }
  document.addEventListener('keydown', onKey);

  window.GadgetKeys = {
    TABLE,
    do(id, fn) { if (typeof fn === 'function') fns.set(id, fn); },
    run, label, load, bridge,
  };
})();
