// The updater's notice and Updates card draw from the update state, "Yes"
// stores the switch and hides the notice, and only the main window gets them.
const notice = () => document.getElementById('upd-side');
const card = () => document.getElementById('upd-about');
const shown = (el) => !!el && !el.hidden && el.getClientRects().length > 0;

const first = await t.call('updates:state');
await t.equal('a first start has no switch and nothing going on',
              [first.on, first.phase, first.percent, first.notes, first.checkedAt, first.platform],
              [null, 'idle', 0, null, null, 'win32']);
await t.equal('the state carries its 13 keys in order', Object.keys(first),
              ['on', 'current', 'platform', 'phase', 'version', 'percent', 'notes', 'checkedAt', 'error', 'why',
               'busy', 'app', 'host']);

await t.until(() => shown(notice()) && notice().textContent.includes('Tell me when there’s an update?'),
              'the notice to ask about updates');
await t.check('the notice names the app and the update site',
              notice().textContent.includes(`${first.app} asks ${first.host} for the latest version number.`),
              notice().textContent);
await t.shot('updates/ask-light');

// "Yes" stores the switch; the answer has nothing to announce, so the notice goes.
t.listen('updates:changed');
notice().querySelector('[data-upd="yes"]').click();
await t.until(() => !shown(notice()), 'the notice to hide after Yes');
await t.equal('the switch is stored', (await t.call('settings:get')).updateCheck, true);
// Under a self-test the updater never goes online: the check ends at once.
const checked = await t.call('updates:check');
await t.equal('a check in a self-test finds no feed', [checked.phase, checked.error], ['error', 'nofeed']);

// A ready update, as the module would send it.
const ready = Object.assign({}, checked, {
  phase: 'ready', version: '0.4.0', percent: 100, error: '', why: '', on: true,
  checkedAt: new Date().toISOString(),
  notes: {
    version: '0.4.0', date: '2026-12-20', title: 'Faster parts lists <b>now</b>',
    summary: 'Lists open at once & prices stay put.',
    highlights: [{ icon: '', title: 'Quick lists', body: 'Shopping lists open in a blink.' }],
    also: ['Cleaner guides'], fixes: ['A crash when a link had no title'],
  },
});
await t.emit('updates:changed', ready);
await t.until(() => shown(notice()) && notice().textContent.includes('Update ready · 0.4.0'),
              'the notice to announce the ready update');
await t.check('the notice offers Restart to update',
              !!notice().querySelector('[data-upd="install"]') && !!notice().querySelector('[data-upd="notes"]'));
await t.shot('updates/ready-light');

// A page that draws its side menu anew gets the notice back with the last state.
const foot = document.querySelector('.side-foot');
const fresh = foot.cloneNode(true);
fresh.querySelector('#upd-side').remove();
foot.replaceWith(fresh);
await t.until(() => shown(notice()) && notice().parentElement === fresh &&
              notice().textContent.includes('Update ready · 0.4.0'), 'the notice placed again');

// A thin side menu shows only the small Update button, which opens Settings › About.
const side = document.getElementById('side');
side.style.width = '120px';
const mini = () => document.getElementById('upd-mini');
await t.until(() => shown(mini()) && !shown(notice()), 'the small Update button in place of the notice');
await t.shot('updates/narrow-light');
mini().click();
await t.until(() => shown(card()), 'the small button to open the Updates card');
side.style.width = '';
await t.until(() => shown(notice()) && !shown(mini()), 'the notice back in a wide side menu');

// The card in Settings › About.
document.querySelector('.side-row[data-view="settings"]').click();
document.querySelector('[data-section-btn="about"]').click();
await t.until(() => shown(card()), 'the Updates card');
await t.check('the card says the version and that the update is ready',
              card().textContent.includes(`You’re on version ${first.current}.`) &&
              card().textContent.includes('0.4.0 is ready. It installs when you restart.'), card().textContent);
await t.check('the switch is ticked', card().querySelector('[data-upd-on]').checked === true);
card().scrollIntoView();
await t.shot('updates/card-light');

// What's new: the notes' texts are escaped, never read as HTML.
card().querySelector('[data-upd="notes"]').click();
const dialog = () => document.getElementById('qf-upd-news');
await t.until(() => dialog(), 'the What’s new dialog');
await t.check('the title shows as text', dialog().querySelector('h2').textContent === 'Faster parts lists <b>now</b>');
await t.check('the dialog opens on Features', dialog().querySelector('[data-tab="features"]').getAttribute('aria-selected') === 'true');
await t.shot('updates/news-light');
dialog().querySelector('[data-tab="bugs"]').click();
await t.check('Bugs shows the fixes', dialog().textContent.includes('A crash when a link had no title'));
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
await t.until(() => !dialog(), 'Escape to close the dialog');

// Dark, as the person picks it.
await t.call('settings:set', { theme: 'dark' });
await t.until(() => window.matchMedia('(prefers-color-scheme: dark)').matches, 'the dark look');
await t.sleep(200);
await t.shot('updates/card-dark');
document.querySelector('.side-row[data-view="home"]').click();
await t.emit('updates:changed', Object.assign({}, ready, { phase: 'error', error: 'install' }));
await t.until(() => notice().textContent.includes('Update 0.4.0'), 'the notice for an update that can’t go in');
await t.check('it sends the person to the website',
              notice().textContent.includes('Couldn’t install it here. Get the new version from the website instead.') &&
              !!notice().querySelector('[data-upd="get"]'));
await t.shot('updates/stuck-dark');
await t.emit('updates:changed', ready);
await t.until(() => notice().textContent.includes('Update ready'), 'the ready notice again');
await t.shot('updates/ready-dark');

// Another page window gets none of it.
await t.open('print-1', { show: false });
const parts = await t.until(async () => {
  try {
    return await t.eval('print-1', `({ notice: !!document.getElementById('upd-side'),
      sheet: !!document.querySelector('link[href="/qf-updates.css"]') })`);
  } catch (err) {
    return null;
  }
}, 'the print window to answer', 20000);
await t.equal('the print window gets no updater parts', parts, { notice: false, sheet: false });
await t.close('print-1');
