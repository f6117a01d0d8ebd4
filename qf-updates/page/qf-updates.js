// The updater's parts of the main window: the notice at the foot of the
// side menu, the small "Update" button that stands in for it while the side
// menu is thin, the Updates card in Settings › About and the What’s new
// dialog. Everything drawn comes from the update state the "updates" module
// sends; every value put into HTML is escaped. Only the window "main" gets
// them; the script does nothing anywhere else.

const ICON = '<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 4v11M7.5 10.5 12 15l4.5-4.5M5 19.5h14"/></svg>';

function esc(value) {
  const text = value === null || value === undefined ? '' : String(value);
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function later(s) {
  return s.on === true ? `${esc(s.app)} will try again later.` : 'Try again later.';
}

function errorSentence(s) {
  const app = esc(s.app);
  switch (s.error) {
    case 'offline': return 'Couldn’t check. Are you online?';
    case 'download': return 'The download stopped. ' + later(s);
    case 'checksum': return `The download didn’t match, so ${app} deleted it. ` + later(s);
    case 'install': return 'Couldn’t install it here. Get the new version from the website instead.';
    case 'cantrun': return `The new version of ${app} doesn’t run on this Mac: it needs a newer macOS or another chip. The version you have stays.`;
    case 'move': return `Move ${app} to your Applications folder to update it from here, or get the new version from the website.`;
    default: return 'Couldn’t check right now. ' + later(s);
  }
}

function whySentence(s) {
  if (s.why === 'move') return `To update from here, move ${esc(s.app)} to your Applications folder.`;
  if (s.why === 'dev') return 'This copy runs from source, so get it from the website.';
  return '';
}

function busySentence(s) {
  return s.busy ? `${esc(s.busy)} Finish that, then restart.` : '';
}

function isStuck(s) {
  return s.phase === 'error' && (s.error === 'install' || s.error === 'move');
}

function button(label, action, classes, disabled) {
  return `<button type="button" class="btn ${classes}" data-upd="${action}"${disabled ? ' disabled' : ''}>${label}</button>`;
}

function newsButton(s) {
  return s.notes ? button('What’s new', 'notes', 'small ghost') : '';
}

// The notice's content for a state: {title, text, buttons, stacked}, or
// null when it has nothing to show.
function noticeParts(s) {
  const dot = '<span class="qf-upd-dot"></span>';
  const version = esc(s.version);
  if (s.on === null || s.on === undefined) {
    return {
      title: 'Tell me when there’s an update?',
      text: `${esc(s.app)} asks ${esc(s.host)} for the latest version number. Nothing about you is sent.`,
      buttons: button('Yes', 'yes', 'small primary') + button('No', 'no', 'small ghost'),
      stacked: true,
    };
  }
  if (s.phase === 'ready' || s.phase === 'installing') {
    const installing = s.phase === 'installing';
    return {
      title: `${dot}<span>Update ready · ${version}</span>`,
      text: busySentence(s),
      buttons: button(installing ? 'Restarting…' : 'Restart to update', 'install', 'small primary', installing) + newsButton(s),
      stacked: true,
    };
  }
  if (s.phase === 'available') {
    return {
      title: `${dot}<span>${esc(s.app)} ${version} is out</span>`,
      text: whySentence(s),
      buttons: newsButton(s) + button('Get it', 'get', 'small primary'),
      stacked: false,
    };
  }
  if (isStuck(s)) {
    return {
      title: `${dot}<span>Update ${version}</span>`,
      text: errorSentence(s),
      buttons: button('Get it', 'get', 'small primary'),
      stacked: false,
    };
  }
  return null;
}

function noticeHtml(parts) {
  if (!parts) return '';
  const text = parts.text ? `<div class="qf-upd-text">${parts.text}</div>` : '';
  return `<div class="qf-upd-title">${parts.title}</div>${text}` +
    `<div class="qf-upd-btns${parts.stacked ? ' stack' : ''}">${parts.buttons}</div>`;
}

// "3:05 PM" today, else "Dec 24, 3:05 PM", in the page's local time.
function whenText(iso, now) {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '';
  const time = at.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
  const today = now || new Date();
  if (at.toDateString() === today.toDateString()) return time;
  return at.toLocaleDateString('en-US', { month: 'short', day: 'numeric' }) + ', ' + time;
}

function statusLine(s, checkedByHand, now) {
  const app = esc(s.app);
  const version = esc(s.version);
  switch (s.phase) {
    case 'checking': return 'Checking…';
    case 'downloading': return `Downloading ${app} ${version}… ${Number(s.percent) || 0}%`;
    case 'ready': return busySentence(s) || `${app} ${version} is ready. It installs when you restart.`;
    case 'installing': return 'Restarting…';
    case 'available': return (`${app} ${version} is out. ` + whySentence(s)).trim();
    case 'latest': {
      if (!checkedByHand && s.on !== true) return '';
      const when = s.checkedAt ? whenText(s.checkedAt, now) : '';
      return 'You have the newest version.' + (when ? ` Checked ${esc(when)}.` : '');
    }
    case 'error': return errorSentence(s);
    default: return '';
  }
}

function cardHtml(s, checkedByHand, now) {
  const line = statusLine(s, checkedByHand, now);
  const busyPhase = s.phase === 'checking' || s.phase === 'downloading' || s.phase === 'installing';
  let buttons = '';
  if (s.phase === 'ready' || s.phase === 'installing') {
    buttons += button('Restart to update', 'install', 'primary', s.phase === 'installing');
  } else if (s.phase === 'available' || isStuck(s)) {
    buttons += button('Get it', 'get', 'primary');
  }
  buttons += button('Check now', 'check', '', busyPhase);
  if (s.notes) buttons += button('What’s new', 'notes', '');
  return `<div class="card-top"><span class="tile">${ICON}</span><div><h2>Updates</h2>` +
    `<p class="card-sub">You’re on version ${esc(s.current)}.</p></div></div>` +
    `<label class="check"><input type="checkbox" data-upd-on${s.on === true ? ' checked' : ''}>` +
    '<span>Tell me when there’s an update</span></label>' +
    `<p class="card-note">${esc(s.app)} asks ${esc(s.host)} for the latest version number when it opens and every few hours. ` +
    'Nothing about you is sent. A new version downloads in the background and installs only when you click Restart to update.</p>' +
    (line ? `<p class="qf-upd-status${s.phase === 'error' ? ' error' : ''}" role="status">${line}</p>` : '') +
    `<div class="row-actions">${buttons}</div>`;
}

function newsTabs(notes) {
  const tabs = [];
  const highlights = Array.isArray(notes.highlights) ? notes.highlights : [];
  const also = Array.isArray(notes.also) ? notes.also : [];
  const fixes = Array.isArray(notes.fixes) ? notes.fixes : [];
  if (highlights.length + also.length > 0) tabs.push('features');
  if (fixes.length > 0) tabs.push('bugs');
  return tabs;
}

function newsContent(notes, tab) {
  const list = (items) => items.length ? `<ul>${items.map((t) => `<li>${esc(t)}</li>`).join('')}</ul>` : '';
  if (tab === 'features') {
    const highlights = (notes.highlights || []).map((h) => `<p><b>${esc(h.title)}</b><br>${esc(h.body)}</p>`).join('');
    return highlights + list(notes.also || []);
  }
  if (tab === 'bugs') return list(notes.fixes || []);
  return '';
}

function newsHtml(notes, app, tab) {
  const tabs = newsTabs(notes);
  const names = { features: 'Features', bugs: 'Bugs' };
  const bar = tabs.map((t) => `<button type="button" role="tab" data-tab="${t}" aria-selected="${t === tab}"` +
    ` tabindex="${t === tab ? 0 : -1}"${t === tab ? ' class="on"' : ''}>${names[t]}</button>`).join('');
  const meta = `${esc(app)} ${esc(notes.version)}` + (notes.date ? ` · ${esc(notes.date)}` : '');
  return `<div class="qf-upd-sheet" role="dialog" aria-modal="true" aria-label="What’s new">` +
    `<h2>${esc(notes.title)}</h2><p class="qf-upd-meta">${meta}</p>` +
    (notes.summary ? `<p>${esc(notes.summary)}</p>` : '') +
    `<div class="seg pill qf-upd-tabs" role="tablist" aria-label="What changed"${tabs.length ? '' : ' hidden'}>${bar}</div>` +
    `<div class="qf-upd-tab" role="tabpanel"${tabs.length ? '' : ' hidden'}>${newsContent(notes, tab)}</div>` +
    `<div class="row-actions">${button('Close', 'close', 'primary')}</div></div>`;
}

const texts = { esc, later, errorSentence, whySentence, busySentence, noticeParts, noticeHtml, whenText, statusLine, cardHtml, newsTabs, newsHtml };

// Loaded by the page tests on their own: the texts only.
if (typeof boot === 'undefined' || !boot) {
  if (typeof module !== 'undefined') module.exports = texts;
  return;
}
if (boot.window !== 'main') return;

let last = null;
let checkedByHand = false;
let narrow = false;
let notice = null;
let mini = null;
let card = null;
let watchedSide = null;
let sizeWatch = null;
let news = null;  // {notes, tab}

function sideMenu() {
  const foot = document.querySelector('.side-foot');
  return document.querySelector('#side') || document.querySelector('.side') || (foot && foot.parentElement) || null;
}

function aboutSection() {
  return document.querySelector('.set-sec[data-sec="about"]') ||
    document.querySelector('section[data-sec="about"]') ||
    document.querySelector('.settings-section[data-section="about"]') ||
    document.querySelector('#view-settings');
}

// The page's own element with this id wins over one made here, which then
// goes; else the made one, else none.
function existing(id) {
  const all = Array.from(document.querySelectorAll(`[id="${id}"]`));
  const own = all.find((el) => !el.hasAttribute('data-qf-made'));
  if (own) {
    all.filter((el) => el !== own).forEach((el) => el.remove());
    return own;
  }
  return all[0] || null;
}

function made(tag, id) {
  const el = document.createElement(tag);
  el.id = id;
  el.setAttribute('data-qf-made', '');
  el.hidden = true;
  return el;
}

function placeNotice(side) {
  let el = existing('upd-side');
  if (!el) {
    el = made('div', 'upd-side');
    const foot = document.querySelector('.side-foot');
    if (foot) foot.insertBefore(el, foot.firstChild);
    else if (side) side.appendChild(el);
    else {
      el.classList.add('qf-upd-float');
      document.body.appendChild(el);
    }
  }
  el.classList.add('qf-upd');
  return el;
}

function placeMini(side, beside) {
  let el = existing('upd-mini');
  if (!el && side) {
    el = made('button', 'upd-mini');
    el.type = 'button';
    beside.after(el);
  }
  if (!el) return null;
  el.classList.add('side-row', 'qf-upd-mini');
  el.title = 'Update';
  if (!el.firstChild) el.innerHTML = `${ICON}<span class="side-label">Update</span><span class="new-dot"></span>`;
  return el;
}

function placeCard() {
  let el = existing('upd-about');
  if (!el) {
    const section = aboutSection();
    if (!section) return null;
    el = made('div', 'upd-about');
    const about = section.querySelector('#about-card');
    if (about) about.after(el);
    else section.appendChild(el);
  }
  el.classList.add('card', 'qf-upd-about');
  return el;
}

function watchSide(side) {
  if (side === watchedSide) return;
  watchedSide = side;
  if (sizeWatch) sizeWatch.disconnect();
  sizeWatch = null;
  if (!side || typeof ResizeObserver === 'undefined') return;
  sizeWatch = new ResizeObserver(() => {
    const width = side.getBoundingClientRect().width;
    const now = width > 0 && width < 150;
    if (now !== narrow) {
      narrow = now;
      if (last) drawNotice(last);
    }
  });
  sizeWatch.observe(side);
}

// Answers whether anything placed is another element than before.
function place() {
  const side = sideMenu();
  const before = [notice, mini, card];
  notice = placeNotice(side);
  mini = placeMini(side, notice);
  card = placeCard();
  watchSide(side);
  return before[0] !== notice || before[1] !== mini || before[2] !== card;
}

function drawNotice(s) {
  if (!notice) return;
  const parts = noticeParts(s);
  const html = noticeHtml(parts);
  if (notice.innerHTML !== html) notice.innerHTML = html;
  notice.hidden = !parts || (narrow && !!mini);
  if (mini) mini.hidden = !(parts && narrow);
}

function drawCard(s) {
  if (!card) return;
  card.innerHTML = cardHtml(s, checkedByHand);
  card.hidden = false;
}

function draw(state) {
  if (state && typeof state === 'object') last = state;
  if (!last) return;
  drawNotice(last);
  drawCard(last);
}

async function callAndDraw(channel, args) {
  try {
    draw(await bridge.call(channel, args));
  } catch (err) {
    console.warn(`${channel}: ${err && err.message}`);
    draw();
  }
}

async function openWebsite() {
  try {
    await bridge.call('updates:get', []);
  } catch (err) {
    console.warn(`updates:get: ${err && err.message}`);
  }
}

function openNews() {
  if (!last || !last.notes || document.getElementById('qf-upd-news')) return;
  const tabs = newsTabs(last.notes);
  news = { notes: last.notes, tab: tabs[0] || 'features' };
  const layer = document.createElement('div');
  layer.id = 'qf-upd-news';
  layer.className = 'qf-upd-layer';
  layer.innerHTML = newsHtml(news.notes, last.app, news.tab);
  document.body.appendChild(layer);
  const close = layer.querySelector('[data-upd="close"]');
  if (close) close.focus();
}

function showTab(tab) {
  const layer = document.getElementById('qf-upd-news');
  if (!layer || !news || !newsTabs(news.notes).includes(tab)) return;
  news.tab = tab;
  layer.innerHTML = newsHtml(news.notes, last ? last.app : '', tab);
  const shown = layer.querySelector(`[data-tab="${tab}"]`);
  if (shown) shown.focus();
}

function closeNews() {
  const layer = document.getElementById('qf-upd-news');
  if (layer) layer.remove();
  news = null;
}

function openAbout() {
  const row = document.querySelector('.side-row[data-view="settings"]');
  if (row) row.click();
  const about = document.querySelector('#set-nav [data-sec="about"]') ||
    document.querySelector('.set-nav [data-sec="about"]') ||
    document.querySelector('[data-section-btn="about"]');
  if (about) about.click();
  if (card) card.scrollIntoView({ block: 'nearest' });
}

function act(action) {
  switch (action) {
    case 'yes': return callAndDraw('updates:set', [true]);
    case 'no': return callAndDraw('updates:set', [false]);
    case 'check':
      checkedByHand = true;
      return callAndDraw('updates:check', []);
    case 'install': return callAndDraw('updates:install', []);
    case 'get': return openWebsite();
    case 'notes': return openNews();
    case 'close': return closeNews();
    default: return undefined;
  }
}

function onClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const layer = document.getElementById('qf-upd-news');
  if (mini && mini.contains(target)) {
    event.stopPropagation();
    openAbout();
    return;
  }
  if (layer && target === layer) {
    event.stopPropagation();
    closeNews();
    return;
  }
  const tab = layer && target.closest('[data-tab]');
  if (tab && layer.contains(tab)) {
    event.stopPropagation();
    showTab(tab.getAttribute('data-tab'));
    return;
  }
  const marked = target.closest('[data-upd]');
  if (!marked) return;
  const inside = [notice, card, layer].some((part) => part && part.contains(marked));
  if (!inside) return;
  event.stopPropagation();
  act(marked.getAttribute('data-upd'));
}

function onKey(event) {
  const layer = document.getElementById('qf-upd-news');
  if (!layer || !news) return;
  if (event.key === 'Escape') {
    event.stopPropagation();
    event.preventDefault();
    closeNews();
    return;
  }
  const tab = event.target instanceof Element ? event.target.closest('[data-tab]') : null;
  if ((event.key === 'ArrowLeft' || event.key === 'ArrowRight') && tab && layer.contains(tab)) {
    event.stopPropagation();
    event.preventDefault();
    const tabs = newsTabs(news.notes);
    const other = tabs.find((t) => t !== news.tab);
    if (other) showTab(other);
  }
}

function onChange(event) {
  const box = event.target;
  if (!(box instanceof HTMLInputElement) || !box.hasAttribute('data-upd-on') || !card || !card.contains(box)) return;
  callAndDraw('updates:set', [box.checked]);
}

function begin() {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = '/qf-updates.css';
  document.head.appendChild(link);
  document.addEventListener('click', onClick, true);
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('change', onChange, true);
  place();
  let queued = false;
  new MutationObserver(() => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      if (place()) draw();
    });
  }).observe(document.body, { childList: true, subtree: true });
  bridge.on('updates:changed', (event, state) => draw(state));
  callAndDraw('updates:state', []);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', begin, { once: true });
else begin();
