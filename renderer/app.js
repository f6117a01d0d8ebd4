// Start-up of the main window: who the app is, the settings and theme
// switch, the keybinds and frame when present, the first view and the notes.
(function () {
  'use strict';
  let settings = {};

  function markTheme() {
    const theme = (settings && settings.theme) || 'system';
    for (const btn of $$('[data-theme-btn]')) {
      const on = btn.dataset.themeBtn === theme;
      btn.classList.toggle('on', on);
      btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }

  async function saveSettings(patch) {
    const next = await api.setSettings(patch);
    if (next && typeof next === 'object') settings = next;
    markTheme();
    return settings;
  }

  function showNote(text) {
    if (text == null || text === '') return;
    toastQueue.push(String(text));
    if (toastQueue.length === 1) drainNotes();
  }
  // Notes can come several at once at start; each gets its own turn so none
  // is overwritten before it could be read.
  const toastQueue = [];
  async function drainNotes() {
    while (toastQueue.length) {
      toast(toastQueue[0], true);
      await sleep(6000);
      toastQueue.shift();
    }
  }

  document.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    const themeBtn = target.closest('[data-theme-btn]');
    if (themeBtn) {
      saveSettings({ theme: themeBtn.dataset.themeBtn }).catch((err) => toast(errMsg(err), true));
      return;
    }
    if (target.closest('#show-gadgets-folder')) {
      // Through the home page's ask when it is there: it reports a failure.
      if (window.Home && typeof window.Home.ask === 'function') {
        window.Home.ask('showFolder');
      } else {
        api.gadgets.showFolder().then((r) => {
          if (r && r.ok === false) toast(r.error, true);
        }, (err) => toast(errMsg(err), true));
      }
      return;
    }
    if (target.closest('#new-gadget') && window.Home && window.Home.newGadget) window.Home.newGadget();
  });

  // What each keybind does. The scripts behind them (keys, home, gadget,
  // frame) may be missing; an action whose script is missing does nothing.
  function bindKeys(saved) {
    const keys = window.GadgetKeys;
    if (!keys || typeof keys.do !== 'function') return;
    if (typeof keys.load === 'function') keys.load(saved && typeof saved === 'object' ? saved : {});
    const call = (owner, member, ...args) => () => {
      const o = window[owner];
      return o && typeof o[member] === 'function' ? o[member](...args) : false;
    };
    keys.do('gadget.new', call('Home', 'newGadget'));
    for (const name of ['home', 'shopping', 'guides']) keys.do(name, () => setView(name));
    keys.do('settings.open', () => setView('settings'));
    for (const tab of ['parts', 'diagram', 'wiring', 'steps', 'case', 'facts']) {
      keys.do('tab.' + tab, call('Gadget', 'pick', tab));
    }
    keys.do('buy.next', call('Gadget', 'next'));
    keys.do('guide.pdf', call('Gadget', 'guide'));
    keys.do('side.menu', call('Frame', 'toggle'));
    keys.do('light.dark', call('Frame', 'flip'));
  }

  // The keybinds card's sub-line is ours, whatever draws the card.
  const KEYBINDS_LINE = 'They work while Partwise is in front. Click one to change it.';
  function keepKeybindsLine() {
    const section = $('[data-section="keybinds"]');
    if (!section) return;
    const put = () => {
      const line = $('.sub', section);
      if (line && line.textContent !== KEYBINDS_LINE) line.textContent = KEYBINDS_LINE;
    };
    put();
    new MutationObserver(put).observe(section, { childList: true, subtree: true, characterData: true });
  }

  async function start() {
    const [info, loaded] = await Promise.all([api.info(), api.getSettings()]);
    settings = loaded || {};

    api.onSettings((next) => {
      if (next && typeof next === 'object') settings = next;
      markTheme();
    });

    bindKeys(settings.keybinds);
    if (window.Frame && typeof window.Frame.start === 'function') {
      window.Frame.start({
        tucked: !!settings.sideHidden,
        onTuck: (hidden) => saveSettings({ sideHidden: !!hidden }).catch((err) => toast(errMsg(err), true)),
        onTheme: (theme) => saveSettings({ theme }).catch((err) => toast(errMsg(err), true)),
      });
    }
    if (window.KeybindsPage && typeof window.KeybindsPage.mount === 'function') window.KeybindsPage.mount();
    keepKeybindsLine();

    const version = $('#about-version');
    if (version) version.textContent = 'Version ' + (info && info.version ? info.version : '');
    markTheme();
    showSection('appearance');
    setView('home');

    if (typeof api.onMenuFile === 'function') {
      api.onMenuFile((id) => {
        if (id === 'new' && !window.modalOpen && window.Home && window.Home.newGadget) window.Home.newGadget();
      });
    }

    const notes = await api.notes();
    if (Array.isArray(notes)) for (const n of notes) showNote(n);
    api.onNote((n) => showNote(n));
  }

  start().catch((err) => toast('Partwise could not start right. ' + errMsg(err), true));
  window.AppMain = { settings: () => settings };
})();
