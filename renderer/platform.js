// The pages are worded for a Mac; on every other system this rewrites what
// the page shows into that system's words, at load and after every change.
// Places showing the person's own words carry data-raw and are left alone.
(function () {
  'use strict';
  const os = (window.app && window.app.platform) || 'darwin';
  const mac = os === 'darwin';
  const win = os === 'win32';

  const phrases = [
    [/Match my Mac/g, 'Match my system'],
    [/whatever your Mac is set to/g, 'whatever your system is set to'],
    [/your Mac['\u2019]s Trash/g, 'the Recycle Bin'],
    [/Move to Trash/g, 'Move to Recycle Bin'],
    [/\bthe Trash\b/g, 'the Recycle Bin'],
    [/into a chat, an email or a Finder folder/g, 'into a chat, an email or a folder'],
    [/Show in Finder/g, 'Show in File Explorer'],
    [/\bFinder\b/g, 'File Explorer'],
    [/System Settings \u2192 Privacy & Security/g, 'Settings \u2192 Privacy & security'],
    [/System Settings \u2192 Privacy/g, 'Settings \u2192 Privacy & security'],
    [/\bthis Mac\b/g, 'this computer'],
    [/\byour Mac\b/g, 'your computer'],
    [/\bthe Mac\b/g, 'the computer'],
  ];

  // Control, command, option, shift, then the key they go with.
  const keyRun = /([\u2303\u2318\u2325\u21E7]+)(Esc|Return|Space|Delete|[A-Z0-9])/g;
  function keys(text) {
    return String(text).replace(keyRun, (_m, mods, key) => {
      const names = [];
      if (mods.includes('\u2303') || mods.includes('\u2318')) names.push('Ctrl');
      if (mods.includes('\u2325')) names.push('Alt');
      if (mods.includes('\u21E7')) names.push('Shift');
      names.push(key);
      return names.join('+');
    });
  }

  function say(text) {
    if (mac || text == null) return text;
    let out = String(text);
    for (const [from, to] of phrases) out = out.replace(from, to);
    return keys(out);
  }

  window.AppPlatform = { os, mac, win, say, keys };
  if (mac) return;

  document.documentElement.classList.add(win ? 'win' : 'linux');

  const SKIP_TAGS = new Set(['INPUT', 'TEXTAREA', 'SCRIPT', 'STYLE']);
  const ATTRS = ['title', 'aria-label', 'placeholder', 'data-tip'];

  function ownWords(el) {
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      if (e.hasAttribute('data-raw')) return true;
      if (e.getAttribute('contenteditable') === 'true') return true;
    }
    return false;
  }
  function skipText(el) {
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      if (SKIP_TAGS.has(e.tagName)) return true;
    }
    return ownWords(el);
  }

  function fixText(node) {
    if (!node.parentElement || skipText(node.parentElement)) return;
    const next = say(node.nodeValue);
    if (next !== node.nodeValue) node.nodeValue = next;
  }
  function fixAttrs(el) {
    if (ownWords(el)) return;
    for (const name of ATTRS) {
      const v = el.getAttribute(name);
      if (v == null) continue;
      const next = say(v);
      if (next !== v) el.setAttribute(name, next);
    }
  }
  function fixTree(root) {
    if (root.nodeType === 3) { fixText(root); return; }
    if (root.nodeType !== 1 && root.nodeType !== 9) return;
    if (root.nodeType === 1) fixAttrs(root);
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.nodeType === 3) fixText(n); else fixAttrs(n);
    }
  }
  function fixTitle() {
    const next = say(document.title);
    if (next !== document.title) document.title = next;
  }

  const watch = new MutationObserver((changes) => {
    for (const c of changes) {
      if (c.type === 'characterData') fixText(c.target);
      else if (c.type === 'attributes') fixAttrs(c.target);
      else for (const n of c.addedNodes) fixTree(n);
    }
    fixTitle();
  });

  function start() {
    fixTree(document.documentElement);
    fixTitle();
    watch.observe(document.documentElement, {
      subtree: true, childList: true, characterData: true,
      attributes: true, attributeFilter: ATTRS,
    });
  }
  // Runs in the head: watch from now on, and sweep once the body exists.
  watch.observe(document.documentElement, { subtree: true, childList: true });
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => { watch.disconnect(); start(); });
  } else {
    start();
  }
})();
