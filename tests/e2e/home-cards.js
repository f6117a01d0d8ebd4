// The home view draws a card per gadget from "gadgets:list": the ready-made
// build seeded on the first start shows its live radar, a gadget made from a
// link in the New gadget dialog shows up with "No parts list yet", and the
// side menu counts the parts still needed; a ready-made build's button in the
// dialog adds it; and the status line follows the parts' states. Pictures in
// light and dark, at the first size and at the smallest.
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

// The ready-made builds line and its button.
document.querySelector('#new-gadget').click();
const again = await t.until(() => document.querySelector('.modal-card form'), 'the dialog again');
const ready = (await t.call('gadgets:ready')).list;
await t.until(() => again.querySelector('.ng-ready') || ready.length === 0, 'the ready-made builds line');
await t.equal('one button per ready-made build after its line',
              [again.querySelector('.ng-ready-line').textContent, [...again.querySelectorAll('[data-ready]')].map((b) => b.textContent)],
              ['Or start with a finished parts list:', ready.map((r) => r.name)]);
const count = cards().length;
again.querySelector('[data-ready]').click();
await t.until(() => !modalOpen, 'the dialog to close after the build was added');
setView('home');
await t.until(() => cards().length === count + 1, 'a card for the added build');

// The status line and the bar come from the parts' states.
const seeded = (await t.call('gadgets:open', listed[0].id)).gadget;
const states = async (state) => {
  const record = JSON.parse(JSON.stringify(seeded));
  for (const part of record.parts) part.state = state;
  await t.call('gadgets:save', record);
  setView('settings');
  setView('home');
  const card = () => grid.querySelector('.gcard[data-id="' + CSS.escape(seeded.id) + '"]');
  await t.until(() => card() && card().querySelector('.gcard-status').textContent !== '' &&
                      card().querySelector('.gcard-count'), 'the card drawn again');
  await t.sleep(200);
  // The count is the host's: the build's parts, tools aside.
  const parts = (await t.call('gadgets:list')).list.find((c) => c.id === seeded.id).parts;
  return [card().querySelector('.gcard-status').textContent, card().querySelector('.gcard-count').textContent,
          card().querySelector('.bar > span').style.width, parts];
};
const ordered = await states('ordered');
await t.equal('every part ordered', ordered, ['Everything is ordered', '0 of ' + ordered[3], '0%', ordered[3]]);
const have = await states('have');
await t.equal('every part at hand', have, ['You have every part', have[3] + ' of ' + have[3], '100%', have[3]]);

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
