// The home view: every gadget as a card, and the New gadget dialog that
// starts one from a video link, a few words or a ready-made build. It also
// owns `ask`, the one way the pages call a gadgets channel, and `money`.
// The pure pieces also load under node, for their tests.
(function () {
  'use strict';
  const inPage = typeof window !== 'undefined';
  const { esc, errMsg } = inPage ? window : require('./ui.js');

  const count = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  const dollars = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  function money(n) {
    return '$' + dollars.format(count(Number(n)));
  }

  // The style that shows a cover link as a background picture. The link is
  // normalised as a URI and escaped, and an apostrophe can't end the quoted
  // url(), so no link breaks out of the style.
  function pic(link) {
    let text = link == null ? '' : String(link);
    try {
      text = encodeURI(decodeURI(text));
    } catch (_) {
      try { text = encodeURI(text); } catch (__) { text = ''; }
    }
    return esc("background-image:url('" + text.replace(/'/g, '%27') + "')");
  }

  // The card's status line, the first that holds.
  function status(card) {
    if (card.waiting) return 'No parts list yet';
    const need = count(card.need);
    if (need === 0 && count(card.have) === count(card.parts)) return 'You have every part';
    if (need === 0) return 'Everything is ordered';
    let line = money(card.left) + ' left to buy';
    const unpriced = count(card.unpriced);
    if (unpriced > 0) line += ', ' + unpriced + ' without a price';
    return line;
  }

  function barWidth(card) {
    const parts = count(card.parts);
    if (parts <= 0) return 0;
    return Math.min(100, Math.max(0, (count(card.have) / parts) * 100));
  }

  const PLUS = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 5v14M5 12h14"/></svg>';

  function cardHtml(card) {
    let picture;
    if (card.look === 'radar') {
      picture = '<div class="gcard-pic gcard-radar"><canvas class="radar-screen" aria-hidden="true"></canvas></div>';
    } else if (card.cover) {
      picture = '<div class="gcard-pic" style="' + pic(card.cover) + '"></div>';
    } else {
      picture = '<div class="gcard-pic gcard-blank"></div>';
    }
    const parts = count(card.parts);
    const tally = parts > 0 ? '<span class="gcard-count">' + count(card.have) + ' of ' + parts + '</span>' : '';
    return '<button type="button" class="gcard" data-id="' + esc(card.id) + '">' + picture +
      '<span class="gcard-body">' +
      '<span class="gcard-name" data-raw="">' + esc(card.name) + '</span>' +
      '<span class="gcard-about" data-raw="">' + esc(card.about) + '</span>' +
      '<span class="bar"><span style="width:' + barWidth(card).toFixed(2) + '%"></span></span>' +
      '<span class="gcard-foot"><span class="gcard-status">' + esc(status(card)) + '</span>' + tally + '</span>' +
      '</span></button>';
  }

  function addCardHtml() {
    return '<button type="button" class="gcard gcard-add" data-add=""><span class="gcard-plus">' + PLUS +
      '</span><span class="gcard-add-text">New gadget from a video</span></button>';
  }

  const pure = { money, pic, status, barWidth, cardHtml };
  if (!inPage) {
    module.exports = pure;
    return;
  }

  // ---- in the page ----

  async function ask(member, ...args) {
    let answer;
    try {
      const call = api && api.gadgets ? api.gadgets[member] : null;
      if (typeof call !== 'function') throw new Error('That did not work. Try again.');
      answer = await call(...args);
    } catch (err) {
      answer = { ok: false, error: errMsg(err) };
    }
    if (answer && answer.ok === true) return answer;
    toast((answer && answer.error) || 'That did not work. Try again.', true);
    return null;
  }

  function setShoppingCount(total) {
    const badge = document.getElementById('shopping-count');
    if (!badge) return;
    badge.textContent = total > 0 ? String(total) : '';
    badge.hidden = !(total > 0);
  }

  let drawing = 0;
  async function draw() {
    const turn = ++drawing;
    const answer = await ask('list');
    if (!answer || turn !== drawing) return;
    const list = Array.isArray(answer.list) ? answer.list : [];
    const grid = document.getElementById('home-grid');
    if (!grid) return;
    grid.innerHTML = list.map(cardHtml).join('') + addCardHtml();
    if (window.Scope) for (const canvas of grid.querySelectorAll('canvas.radar-screen')) window.Scope.start(canvas);
    setShoppingCount(list.reduce((sum, card) => sum + count(card.need), 0));
  }

  function showGadget(gadget) {
    if (window.Gadget && typeof window.Gadget.show === 'function') window.Gadget.show(gadget);
    else if (window.view === 'home') draw();
    else setView('home');
  }

  function dialogHtml(ready) {
    let html = '<form class="ng-form" novalidate>' +
      '<h2 class="modal-title">New gadget</h2>' +
      '<p class="modal-body">Paste a YouTube or TikTok link of the thing you want to build.</p>' +
      '<label class="field"><span class="label">Video link</span>' +
      '<input type="text" name="video" placeholder="https://youtube.com/shorts/\u2026" autocomplete="off" spellcheck="false"></label>' +
      '<label class="field"><span class="label">What should be different?<span class="optional">optional</span></span>' +
      '<textarea name="want" rows="3" placeholder="Handheld, fits on a plate carrier, runs on a battery"></textarea></label>' +
      '<label class="field"><span class="label">Name<span class="optional">optional</span></span>' +
      '<input type="text" name="name" placeholder="The video\'s title" autocomplete="off"></label>' +
      '<div class="modal-actions"><button type="button" class="btn" data-act="cancel">Cancel</button>' +
      '<button type="submit" class="btn primary" data-act="add">Add it</button></div>';
    if (ready.length) {
      html += '<div class="ng-ready"><p class="ng-ready-line">Or start with a finished parts list:</p><div class="ng-ready-list">' +
        ready.map((r) => '<button type="button" class="btn small" data-ready="' + esc(r.key) + '"><span data-raw="">' +
          esc(r.name) + '</span></button>').join('') + '</div></div>';
    }
    return html + '</form>';
  }

  let opening = false;
  async function newGadget() {
    if (opening) return;
    opening = true;
    let ready = [];
    try {
      const answer = await ask('ready');
      if (answer && Array.isArray(answer.list)) ready = answer.list.filter((r) => r && typeof r.key === 'string');
    } finally {
      opening = false;
    }
    const card = openModal(dialogHtml(ready), 'narrow');
    const form = card.querySelector('form');
    const field = (name) => form.elements.namedItem(name);
    const add = form.querySelector('[data-act="add"]');
    field('video').focus();

    form.querySelector('[data-act="cancel"]').addEventListener('click', () => closeModal());
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      if (add.disabled) return;
      const video = field('video').value.trim();
      const want = field('want').value.trim();
      const name = field('name').value.trim();
      if (!video && !name) {
        toast('Paste a video link or type a name first.', true);
        return;
      }
      add.disabled = true;
      const answer = await ask('new', { video, want, name });
      if (!answer) {
        add.disabled = false;
        return;
      }
      if (card.isConnected) closeModal();
      showGadget(answer.gadget);
      if (answer.note) toast(answer.note, true);
    });
    for (const button of form.querySelectorAll('[data-ready]')) {
      button.addEventListener('click', async () => {
        if (button.disabled) return;
        button.disabled = true;
        const answer = await ask('addReady', button.getAttribute('data-ready'));
        button.disabled = false;
        if (!answer) return;
        if (card.isConnected) closeModal();
        showGadget(answer.gadget);
      });
    }
  }

  document.addEventListener('view', (e) => { if (e.detail === 'home') draw(); });
  document.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    const grid = document.getElementById('home-grid');
    if (!el || !grid || !grid.contains(el)) return;
    const card = el.closest('.gcard');
    if (!card) return;
    if (card.hasAttribute('data-add')) { newGadget(); return; }
    const id = card.getAttribute('data-id');
    if (id && window.Gadget && typeof window.Gadget.open === 'function') window.Gadget.open(id);
  });

  window.Home = { ask, money, pic, draw, newGadget, status };
})();
