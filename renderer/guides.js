// The Guides view: the build guides saved as PDF files, newest first, with
// buttons to open, show, copy and delete each.
(function () {
  'use strict';
  const ask = (...args) => window.Home.ask(...args);
  const mac = () => window.app && window.app.platform === 'darwin';

  const PAPER = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M7 3h7l4 4v14H7z"/><path d="M14 3v4h4"/>' +
    '<path d="M10 12h5M10 15.5h5"/></svg>';

  let justSaved = null;
  let guides = [];

  function rowHtml(g, i) {
    const fresh = justSaved !== null && g.name === justSaved;
    return '<div class="guide-row" data-index="' + i + '">' +
      '<span class="guide-tile' + (fresh ? ' fresh' : '') + '">' + PAPER + '</span>' +
      '<div class="guide-text"><div class="guide-title" data-raw="">' + esc(g.title) + '</div>' +
      '<div class="guide-sub">' + esc(fmtWhen(g.when)) + ', ' + esc(fmtBytes(g.size)) + '</div></div>' +
      '<div class="guide-acts">' +
      '<button type="button" class="btn small primary" data-guide="open">Open</button>' +
      '<button type="button" class="btn small" data-guide="show">' + (mac() ? 'Show in Finder' : 'Show in folder') + '</button>' +
      '<button type="button" class="btn small" data-guide="copy">Save a copy</button>' +
      '<button type="button" class="btn small danger" data-guide="remove">Delete</button></div></div>';
  }

  const EMPTY = '<div class="empty-state"><h2>No guides yet</h2>' +
    '<p>Open a gadget and click \u201cSave the guide as a PDF\u201d.</p>' +
    '<button type="button" class="btn primary" data-goto="home">Your gadgets</button></div>';

  let turn = 0;
  async function draw() {
    const mine = ++turn;
    const answer = await ask('guides');
    if (!answer || mine !== turn) return;
    guides = Array.isArray(answer.list) ? answer.list.filter((g) => g && typeof g.name === 'string') : [];
    const folder = document.getElementById('guides-folder');
    if (folder) folder.hidden = guides.length === 0;
    const list = document.getElementById('guides-list');
    if (list) list.innerHTML = guides.length ? '<div class="card guide-list">' + guides.map(rowHtml).join('') + '</div>' : EMPTY;
    justSaved = null;
  }

  async function act(guide, what) {
    if (what === 'remove') {
      const rest = ' goes to the Trash. You can save it again from its gadget.';
      const asked = confirmDialog('Delete this guide?', guide.title + rest, 'Delete');
      // The title is the person's words: no rewording may touch it.
      const body = $('#modal .modal-body');
      if (body) body.innerHTML = '<span data-raw="">' + esc(guide.title) + '</span>' + esc(rest);
      if (!(await asked)) return;
    }
    const answer = await ask('guide', guide.name, what);
    if (!answer) { draw(); return; }
    if (what === 'copy' && !answer.canceled) toast('Copy saved.');
    if (what === 'remove') draw();
  }

  document.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    if (el.closest('#guides-folder')) {
      if (guides.length) act(guides[0], 'show');
      return;
    }
    const button = el.closest('#guides-list [data-guide]');
    if (!button) return;
    const guide = guides[Number(button.closest('.guide-row').getAttribute('data-index'))];
    if (guide) act(guide, button.getAttribute('data-guide'));
  });

  document.addEventListener('view', (e) => { if (e.detail === 'guides') draw(); });

  function show(name) {
    justSaved = typeof name === 'string' ? name : null;
    if (window.view === 'guides') draw();
    else setView('guides');
  }

  window.Guides = { show, draw };
})();
