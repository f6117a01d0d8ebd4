// Key texts: the stored form of a key ("CommandOrControl+Shift+L"), read from
// a key press by its position on the keyboard, compared as the keys it
// presses on this computer, labelled the Windows way, and checked before the
// person gives it to an action. Everything here is pure and loads under node.
(function () {
  'use strict';
  const APP = 'Partwise';

  const MOD_ORDER = ['CommandOrControl', 'Command', 'Control', 'Alt', 'Shift', 'Super'];
  const MOD_WORDS = {
    commandorcontrol: 'CommandOrControl', cmdorctrl: 'CommandOrControl',
    command: 'Command', cmd: 'Command',
    control: 'Control', ctrl: 'Control',
    alt: 'Alt', option: 'Alt',
    shift: 'Shift',
    super: 'Super', meta: 'Super', win: 'Super',
  };

  const NAMED = ['Space', 'Return', 'Escape', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End', 'PageUp',
    'PageDown', 'Up', 'Down', 'Left', 'Right', '-', '=', '[', ']', '\\', ';', "'", ',', '.', '/', '`',
    'PrintScreen', 'Scrolllock', 'numadd', 'numsub', 'nummult', 'numdiv', 'numdec', 'MediaPlayPause',
    'MediaNextTrack', 'MediaPreviousTrack', 'MediaStop', 'VolumeUp', 'VolumeDown', 'VolumeMute', 'Plus'];
  const KEY_WORDS = new Map(NAMED.map((k) => [k.toLowerCase(), k]));
  KEY_WORDS.set('esc', 'Escape');
  KEY_WORDS.set('enter', 'Return');

  // The event's code (the key's place on the keyboard) to the stored key.
  const CODES = {
    Space: 'Space', Enter: 'Return', NumpadEnter: 'Return', Escape: 'Escape', Tab: 'Tab', Backspace: 'Backspace',
    Delete: 'Delete', Insert: 'Insert', Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown',
    ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right', Minus: '-', Equal: '=',
    BracketLeft: '[', BracketRight: ']', Backslash: '\\', IntlBackslash: '\\', Semicolon: ';', Quote: "'",
    Comma: ',', Period: '.', Slash: '/', Backquote: '`', PrintScreen: 'PrintScreen', ScrollLock: 'Scrolllock',
    NumpadAdd: 'numadd', NumpadSubtract: 'numsub', NumpadMultiply: 'nummult', NumpadDivide: 'numdiv',
    NumpadDecimal: 'numdec', MediaPlayPause: 'MediaPlayPause', MediaTrackNext: 'MediaNextTrack',
    MediaTrackPrevious: 'MediaPreviousTrack', MediaStop: 'MediaStop', AudioVolumeUp: 'VolumeUp',
    AudioVolumeDown: 'VolumeDown', AudioVolumeMute: 'VolumeMute',
  };
  const MOD_CODES = new Set(['ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight',
    'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight', 'CapsLock', 'NumLock', 'Fn', 'FnLock', 'ContextMenu']);

  function keyOfCode(code) {
    const c = String(code || '');
    let m = /^Key([A-Z])$/.exec(c);
    if (m) return m[1];
    m = /^Digit([0-9])$/.exec(c);
    if (m) return m[1];
    m = /^Numpad([0-9])$/.exec(c);
    if (m) return 'num' + m[1];
    m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(c);
    if (m) return 'F' + m[1];
    return Object.prototype.hasOwnProperty.call(CODES, c) ? CODES[c] : null;
  }
  const isModifierCode = (code) => MOD_CODES.has(String(code || ''));

  function readKey(word) {
    if (/^[a-z]$/i.test(word)) return word.toUpperCase();
    if (/^[0-9]$/.test(word)) return word;
    let m = /^f([1-9]|1[0-9]|2[0-4])$/i.exec(word);
    if (m) return 'F' + m[1];
    m = /^num([0-9])$/i.exec(word);
    if (m) return 'num' + m[1];
    return KEY_WORDS.get(word.toLowerCase()) || null;
  }

  // A stored text read into its modifiers and key. `error` is "empty" when
  // nothing is there, "no-key" for modifiers alone, "unknown" for a key this
  // page can't read.
  function parse(text) {
    let s = typeof text === 'string' ? text.trim() : '';
    if (!s) return { error: 'empty' };
    let plus = false;
    if (s.endsWith('++')) { plus = true; s = s.slice(0, -2); } else if (s === '+') { plus = true; s = ''; }
    const words = s ? s.split('+').map((w) => w.trim()) : [];
    const mods = new Set();
    let key = plus ? 'Plus' : null;
    for (const word of words) {
      if (!word) return { error: 'unknown' };
      const mod = MOD_WORDS[word.toLowerCase()];
      if (mod) { mods.add(mod); continue; }
      if (key) return { error: 'unknown' };
      key = readKey(word);
      if (!key) return { error: 'unknown' };
    }
    if (!key) return mods.size ? { error: 'no-key' } : { error: 'empty' };
    return { mods, key };
  }

  function text(mods, key) {
    const order = MOD_ORDER.filter((m) => mods.has(m));
    return order.concat(key ? [key] : []).join('+');
  }

  // The stored text of a key press (a KeyboardEvent or its fields). Control
  // is written "CommandOrControl", which is Control here and Command on a Mac.
  function fromEvent(e) {
    const mods = new Set();
    if (e.ctrlKey) mods.add('CommandOrControl');
    if (e.altKey) mods.add('Alt');
    if (e.shiftKey) mods.add('Shift');
    if (e.metaKey) mods.add('Super');
    const key = isModifierCode(e.code) ? null : keyOfCode(e.code);
    return { mods, key, text: key ? text(mods, key) : '' };
  }

  // The keys a text presses here, as one comparable text.
  function canon(value) {
    const k = typeof value === 'string' ? parse(value) : value;
    if (!k || k.error || !k.key) return null;
    const mods = new Set();
    for (const m of k.mods) {
      if (m === 'CommandOrControl' || m === 'Control') mods.add('Control');
      else if (m === 'Command' || m === 'Super') mods.add('Super');
      else mods.add(m);
    }
    return ['Control', 'Super', 'Alt', 'Shift'].filter((m) => mods.has(m)).concat([k.key]).join('+');
  }
  const same = (a, b) => { const x = canon(a); return x !== null && x === canon(b); };

  const KEY_LABELS = {
    Escape: 'Esc', Return: 'Enter', Up: '\u2191', Down: '\u2193', Left: '\u2190', Right: '\u2192',
    PageUp: 'Page Up', PageDown: 'Page Down', PrintScreen: 'Print Screen', Scrolllock: 'Scroll Lock',
    numadd: 'Num +', numsub: 'Num \u2212', nummult: 'Num \u00d7', numdiv: 'Num \u00f7', numdec: 'Num .', Plus: '+',
    MediaPlayPause: 'Play/Pause', MediaNextTrack: 'Next Track', MediaPreviousTrack: 'Previous Track',
    MediaStop: 'Stop', VolumeUp: 'Volume Up', VolumeDown: 'Volume Down', VolumeMute: 'Mute',
  };
  function keyLabel(key) {
    const m = /^num([0-9])$/.exec(key);
    if (m) return 'Num ' + m[1];
    return KEY_LABELS[key] || key;
  }
  const MOD_LABELS = { Control: 'Ctrl', Super: 'Win', Alt: 'Alt', Shift: 'Shift' };
  function modLabels(mods) {
    const c = canon({ mods, key: 'X' });
    return c ? c.split('+').slice(0, -1).map((m) => MOD_LABELS[m]) : [];
  }
  // A key as the person reads it on Windows: "Ctrl+Shift+L".
  function label(value) {
    const k = typeof value === 'string' ? parse(value) : value;
    if (!k || k.error || !k.key) return '';
    return modLabels(k.mods).concat([keyLabel(k.key)]).join('+');
  }

  // Keys the window itself needs; no action may take them.
  const WINDOW_KEYS = [
    ['Control+X', 'Cut'], ['Control+C', 'Copy'], ['Control+V', 'Paste'], ['Control+A', 'Select all'],
    ['Control+Z', 'Undo'], ['Control+Y', 'Redo'],
    ['Escape', 'Close a window'], ['Tab', 'Go to the next button'], ['Return', 'Press the button'],
  ];
  const KEPT = [
    ['Alt+Tab', 'Windows switches apps with Alt+Tab.'],
    ['Alt+F4', 'Windows closes apps with Alt+F4.'],
    ['Control+Alt+Delete', 'Windows keeps Ctrl+Alt+Delete for itself.'],
    ['Control+Shift+Escape', 'Windows opens Task Manager with Ctrl+Shift+Esc.'],
    ['Control+Escape', 'Windows opens Start with Ctrl+Esc.'],
    ['Alt+Space', 'Windows opens the window menu with Alt+Space.'],
  ];

  const MAX_KEYS = 4;

  function actions(table) {
    const out = [];
    for (const group of table) for (const a of group.actions) out.push(a);
    return out;
  }
  function find(table, id) {
    return actions(table).find((a) => a.id === id) || null;
  }
  // The keys an action has now: the person's own list, else the table's.
  function keysOf(table, own, id) {
    const mine = own && Object.prototype.hasOwnProperty.call(own, id) ? own[id] : undefined;
    if (Array.isArray(mine)) return mine.filter((k) => typeof k === 'string');
    const a = find(table, id);
    return a ? a.keys.slice() : [];
  }

  // Whether a key may go to an action (at `index` when it replaces one):
  // {ok: true, warn} or {error, other} with the name of whatever has it.
  function check(table, own, id, key, index) {
    const k = parse(key);
    if (k.error) return { error: k.error };
    const mine = keysOf(table, own, id);
    if (mine.some((x, i) => i !== index && same(x, k))) return { error: 'same' };
    for (const a of actions(table)) {
      if (a.id === id) continue;
      if (keysOf(table, own, a.id).some((x) => same(x, k))) return { error: 'app', other: a.name };
    }
    const held = WINDOW_KEYS.find(([w]) => same(w, k));
    if (held) return { error: 'app', other: held[1] };
    const kept = KEPT.find(([w]) => same(w, k));
    let warn = '';
    if (kept) warn = kept[1] + ' ' + APP + ' would take it.';
    else if (canon(k).split('+').includes('Super')) warn = 'Windows keeps most keys with the Windows key for itself.';
    return { ok: true, warn, key: text(k.mods, k.key) };
  }

  const sameList = (a, b) => a.length === b.length && a.every((x, i) => same(x, b[i]));

  // The person's map with one action's keys put in: an entry only while the
  // keys differ from the table's.
  function withKeys(table, own, id, list) {
    const next = Object.assign({}, own);
    const a = find(table, id);
    if (!a || sameList(list, a.keys)) delete next[id];
    else next[id] = list.slice();
    return next;
  }

  // Gives, changes (key at index) or removes (no key) one of an action's keys.
  function setKey(table, own, id, index, key) {
    if (!find(table, id)) return { error: 'unknown' };
    const list = keysOf(table, own, id);
    const at = Number.isInteger(index) && index >= 0 && index < list.length ? index : -1;
    if (key == null || key === '') {
      if (at < 0) return { own: Object.assign({}, own) };
      list.splice(at, 1);
      return { own: withKeys(table, own, id, list) };
    }
    const c = check(table, own, id, key, at);
    if (c.error) return c;
    if (at >= 0) list[at] = c.key;
    else if (list.length >= MAX_KEYS) return { error: 'too-many' };
    else list.push(c.key);
    return { own: withKeys(table, own, id, list), warn: c.warn };
  }

  // An action back to its table keys, unless one of them went to another.
  function resetKey(table, own, id) {
    const a = find(table, id);
    if (!a) return { error: 'unknown' };
    for (const key of a.keys) {
      for (const b of actions(table)) {
        if (b.id !== id && keysOf(table, own, b.id).some((x) => same(x, key))) {
          return { error: 'taken', key, other: b.name };
        }
      }
    }
    const next = Object.assign({}, own);
    delete next[id];
    return { own: next };
  }

  // The map as saved, keeping only lists of key texts for known actions.
  function cleanOwn(table, saved) {
    const own = {};
    if (!saved || typeof saved !== 'object' || Array.isArray(saved)) return own;
    for (const a of actions(table)) {
      const v = saved[a.id];
      if (Array.isArray(v)) own[a.id] = v.filter((k) => typeof k === 'string' && !parse(k).error).slice(0, MAX_KEYS);
    }
    return own;
  }

  const KeyRules = {
    APP, MAX_KEYS, parse, fromEvent, keyOfCode, isModifierCode, canon, same, label, keyLabel, modLabels,
    check, setKey, resetKey, keysOf, find, actions, cleanOwn, sameList,
  };
  if (typeof window === 'undefined') module.exports = KeyRules;
  else window.KeyRules = KeyRules;
})();
