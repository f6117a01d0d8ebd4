// Shared page functions of the main window: look-ups, escaping, formats,
// the toast, views, Settings sections and the one modal.
// The pure ones also load under node, for their tests.
(function () {
  'use strict';

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  const KIB = 1024;
  const MIB = KIB * 1024;
  const GIB = MIB * 1024;
  function fmtBytes(n) {
    n = Number(n) || 0;
    if (n <= 0) return '0 MB';
    if (n < MIB) return Math.max(1, Math.round(n / KIB)) + ' KB';
    if (n < GIB) {
      const mb = n / MIB;
      return (mb < 10 ? mb.toFixed(1) : Math.round(mb).toString()) + ' MB';
    }
    return (n / GIB).toFixed(2) + ' GB';
  }

  function sameDay(a, b) {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  }
  function fmtWhen(stored) {
    const d = new Date(stored);
    if (isNaN(d.getTime())) return '';
    const time = d.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit', hour12: true });
    const now = new Date();
    if (sameDay(d, now)) return 'Today, ' + time;
    const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
    if (sameDay(d, yesterday)) return 'Yesterday, ' + time;
    const opts = { month: 'short', day: 'numeric' };
    if (d.getFullYear() !== now.getFullYear()) opts.year = 'numeric';
    return d.toLocaleDateString('en-US', opts) + ', ' + time;
  }

  function errMsg(err) {
    const text = err && err.message !== undefined ? String(err.message) : String(err);
    return text.replace(/^Error invoking remote method '[^']*': (?:\w*Error: )?/, '');
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  if (typeof window === 'undefined') {
    module.exports = { esc, fmtBytes, fmtWhen, errMsg, sleep };
    return;
  }

  const api = window.app;
  const $ = (sel, root) => (root || document).querySelector(sel);
  const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

  // The toast's text: a text, or a list of pieces where a text is the
  // page's own wording and {raw: text} is the person's own words (a gadget's
  // or a part's name), which keep data-raw so no rewording touches them.
  function toastText(message) {
    const line = document.createElement('span');
    line.className = 'toast-text';
    const pieces = Array.isArray(message) ? message : [message];
    for (const piece of pieces) {
      if (piece && typeof piece === 'object' && 'raw' in piece) {
        const own = document.createElement('span');
        own.setAttribute('data-raw', '');
        own.textContent = piece.raw == null ? '' : String(piece.raw);
        line.appendChild(own);
      } else if (piece != null) {
        line.appendChild(document.createTextNode(String(piece)));
      }
    }
    return line;
  }

  let toastTimer = null;
  function toast(message, isError) {
    const box = $('#toast');
    if (!box) return;
    clearTimeout(toastTimer);
    box.classList.toggle('error', !!isError);
    box.innerHTML = isError ? '<span class="toast-mark" aria-hidden="true"></span>' : '';
    box.appendChild(toastText(message));
    box.hidden = false;
    box.classList.add('show');
    toastTimer = setTimeout(() => {
      box.classList.remove('show');
      box.hidden = true;
    }, isError ? 6000 : 3200);
  }

  const VIEWS = ['home', 'gadget', 'shopping', 'guides', 'settings'];

  function showSection(name) {
    for (const sec of $$('.settings-section')) sec.hidden = sec.dataset.section !== name;
    for (const btn of $$('[data-section-btn]')) btn.classList.toggle('active', btn.dataset.sectionBtn === name);
    const main = $('#main');
    if (main) main.scrollTop = 0;
  }

  function setView(target) {
    let name = String(target || '');
    let section = null;
    if (name.startsWith('settings:')) {
      section = name.slice('settings:'.length);
      name = 'settings';
    }
    if (!VIEWS.includes(name)) return;
    window.view = name;
    for (const row of $$('.side-row[data-view]')) row.classList.toggle('active', row.dataset.view === name);
    for (const v of $$('.view')) v.hidden = v.dataset.view !== name;
    if (section) showSection(section);
    const main = $('#main');
    if (main) main.scrollTop = 0;
    document.dispatchEvent(new CustomEvent('view', { detail: name }));
  }

  let closeAction = null;
  function openModal(html, cardClass) {
    const modal = $('#modal');
    const old = $('.modal-card', modal);
    const card = document.createElement('div');
    card.className = 'modal-card' + (cardClass ? ' ' + cardClass : '');
    card.setAttribute('role', 'dialog');
    card.innerHTML = html;
    if (old) old.replaceWith(card); else modal.appendChild(card);
    modal.hidden = false;
    window.modalOpen = true;
    return card;
  }
  function closeModal() {
    const modal = $('#modal');
    if (!modal) return;
    modal.hidden = true;
    const card = $('.modal-card', modal);
    if (card) card.innerHTML = '';
    window.modalOpen = false;
    const action = closeAction;
    closeAction = null;
    if (action) action();
  }
  // A dialog leaves what should happen when it closes any other way.
  function onModalClose(fn) { closeAction = fn; }

  function confirmDialog(title, body, okText) {
    return new Promise((resolve) => {
      let answered = false;
      const answer = (v) => { if (!answered) { answered = true; resolve(v); } };
      const card = openModal(
        '<h2 class="modal-title">' + esc(title) + '</h2>' +
        '<p class="modal-body">' + esc(body) + '</p>' +
        '<div class="modal-actions"><button class="btn" data-act="cancel">Cancel</button>' +
        '<button class="btn primary" data-act="ok">' + esc(okText || 'OK') + '</button></div>',
        'narrow');
      onModalClose(() => answer(false));
      $('[data-act="cancel"]', card).addEventListener('click', () => closeModal());
      $('[data-act="ok"]', card).addEventListener('click', () => { answer(true); closeModal(); });
    });
  }

  document.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    const row = el.closest('.side-row[data-view]');
    if (row) { setView(row.dataset.view); return; }
    const goto = el.closest('[data-goto]');
    if (goto) { setView(goto.getAttribute('data-goto')); return; }
    const sec = el.closest('[data-section-btn]');
    if (sec) { showSection(sec.dataset.sectionBtn); return; }
    const link = el.closest('[data-open-url]');
    if (link && api) { e.preventDefault(); api.openUrl(link.getAttribute('data-open-url')).catch(() => {}); }
  });
  document.addEventListener('mousedown', (e) => {
    const modal = $('#modal');
    if (modal && !modal.hidden && e.target === modal) closeModal();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && window.modalOpen) { e.preventDefault(); closeModal(); }
  });

  Object.assign(window, {
    api, $, $$, esc, fmtBytes, fmtWhen, errMsg, sleep, toast, setView, showSection,
    openModal, closeModal, onModalClose, confirmDialog,
  });
  window.view = 'home';
  window.modalOpen = false;
})();
