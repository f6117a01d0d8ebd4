// Waits for the gadgets module: move it up to tests/e2e/ once the module
// answers the "gadgets:" channels.
//
// The home view draws a card per gadget from "gadgets:list": the ready-made
// build seeded on the first start shows its live radar, a gadget made from a
// link in the New gadget dialog shows up with "No parts list yet", and the
// side menu counts the parts still needed. Pictures in light and dark, at the
// first size and at the smallest.
await t.until(() => document.documentElement.classList.contains('fr-ready'), 'the frame to start');
const grid = document.querySelector('#home-grid');
const cards = () => [...grid.querySelectorAll('.gcard:not(.gcard-add)')];
const listed = (await t.call('gadgets:list')).list;
await t.until(() => cards().length === listed.length && grid.querySelector('.gcard-add'), 'the cards');
await t.equal('one card per gadget, in list order, then the add card',
              [cards().map((c) => c.getAttribute('data-id')), grid.lastElementChild.textContent],
              [listed.map((g) => g.id), 'New gadget from a video']);
const radar = listed.find((g) => g.look === 'radar');
if (radar) {
  const canvas = grid.querySelector('.gcard[data-id="' + CSS.escape(radar.id) + '"] canvas');
  await t.check('the radar build shows a live radar screen', !!canvas);
  await t.until(() => Scope.frames(canvas) > 3, 'the radar to move');
}
const need = listed.reduce((sum, g) => sum + (g.need || 0), 0);
const badge = document.querySelector('#shopping-count');
await t.equal('the side menu counts the parts still needed', [badge.hidden, badge.textContent],
              need > 0 ? [false, String(need)] : [true, '']);

document.querySelector('#new-gadget').click();
const form = await t.until(() => document.querySelector('.modal-card form'), 'the dialog');
form.elements.video.value = 'https://youtube.com/shorts/abcdefghijk';
form.elements.name.value = 'Desk <b>radar</b>';
form.querySelector('[data-act="add"]').click();
await t.until(() => !modalOpen, 'the dialog to close');
setView('home');
const made = await t.until(() => cards().find((c) => c.querySelector('.gcard-name').textContent === 'Desk <b>radar</b>'),
                           'the new card');
await t.equal('the new card: its name as typed, no parts list yet, an empty bar and no count',
              [made.querySelector('.gcard-name b'), made.querySelector('.gcard-status').textContent,
               made.querySelector('.bar > span').style.width, made.querySelector('.gcard-count')],
              [null, 'No parts list yet', '0%', null]);

for (const theme of ['light', 'dark']) {
  await t.call('settings:set', { theme });
  await t.until(() => matchMedia('(prefers-color-scheme: dark)').matches === (theme === 'dark'), 'the ' + theme + ' set');
  for (const [w, h] of [[1240, 800], [680, 560]]) {
    await t.size(w, h);
    await t.until(() => window.innerWidth === w, 'the window at ' + w);
    await t.sleep(600);
    await t.shot('home/cards-' + theme + '-' + w);
  }
}
