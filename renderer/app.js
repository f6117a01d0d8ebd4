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
      api.gadgets.showFolder().then((r) => {
        if (r && r.ok === false) toast(r.error, true);
      }, (err) => toast(errMsg(err), true));
      return;
    }
    if (target.closest('#new-gadget') && window.Home && window.Home.newGadget) window.Home.newGadget();
  });

  async function start() {
    const [info, loaded] = await Promise.all([api.info(), api.getSettings()]);
    settings = loaded || {};

    api.onSettings((next) => {
      if (next && typeof next === 'object') settings = next;
      markTheme();
    });

    if (window.Keybinds && typeof window.Keybinds.start === 'function') {
      window.Keybinds.start(settings.keybinds, {
        'gadget.new': () => window.Home && window.Home.newGadget && window.Home.newGadget(),
        'home': () => setView('home'),
        'shopping': () => setView('shopping'),
        'guides': () => setView('guides'),
        'settings.open': () => setView('settings'),
        'side.menu': () => window.Frame && window.Frame.toggleSide && window.Frame.toggleSide(),
        'light.dark': () => window.Frame && window.Frame.flipTheme && window.Frame.flipTheme(),
      });
    }
    if (window.Frame && typeof window.Frame.start === 'function') {
      window.Frame.start({
        sideHidden: !!settings.sideHidden,
        onSide: (hidden) => saveSettings({ sideHidden: hidden }).catch(() => {}),
        onTheme: (theme) => saveSettings({ theme }).catch(() => {}),
      });
    }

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
