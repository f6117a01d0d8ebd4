// A build guide from the gadget page's "Save the guide as a PDF": it lands
// in Guides, the Guides view opens with it marked and lists it by its
// gadget's name; its buttons open it and show it in its folder, and so does
// "Show the folder"; "Open it to print" writes a guide to the cache folder;
// "Save a copy" closed without a path shows no toast; Delete answered with
// Cancel keeps the guide, answered with Delete moves it to the Recycle Bin
// and the view says there are none. The files it leaves are checked after
// the run (guides.after): the deleted guide is in the fake Recycle Bin and
// its text has "Page 1 of" and the gadget's name, and the guide to print is
// in the cache folder. Pictures in light and dark.
await t.until(() => document.documentElement.classList.contains('fr-ready'), 'the frame to start');
await t.until(async () => (await t.call('gadgets:list')).list.length > 0, 'the seeded gadget');
const seeded = (await t.call('gadgets:list')).list[0];
const root = await t.folder();

setView('guides');
const list = document.querySelector('#guides-list');
const folderBtn = document.querySelector('#guides-folder');
await t.until(() => list.querySelector('.empty-state'), 'the empty Guides view');
await t.equal('with no guides the view says so and hides "Show the folder"',
              [list.querySelector('h2').textContent, folderBtn.hidden], ['No guides yet', true]);

Gadget.open(seeded.id);
await t.until(() => view === 'gadget' && document.querySelector('#gadget-top [data-act="guide-save"]'), 'the gadget page');
document.querySelector('#gadget-top [data-act="guide-save"]').click();
await t.until(() => view === 'guides' && list.querySelector('.guide-row'), 'the Guides view with the new guide', 40000);
const guides = (await t.call('gadgets:guides')).list;
await t.equal('one guide, named after its gadget', guides.map((g) => g.title), [seeded.name + ' guide']);
const row = list.querySelector('.guide-row');
await t.equal('its row: the title, the marked tile, the buttons',
              [row.querySelector('.guide-title').textContent, !!row.querySelector('.guide-tile.fresh'),
               [...row.querySelectorAll('button')].map((b) => b.textContent), folderBtn.hidden],
              [seeded.name + ' guide', true, ['Open', 'Show in folder', 'Save a copy', 'Delete'], false]);
await t.check('the sub-line says when and how big', /^Today, \d{1,2}:\d\d [AP]M, \d+ KB$/.test(row.querySelector('.guide-sub').textContent),
              row.querySelector('.guide-sub').textContent);
for (const theme of ['light', 'dark']) {
  await t.call('settings:set', { theme });
  await t.until(() => matchMedia('(prefers-color-scheme: dark)').matches === (theme === 'dark'), 'the ' + theme + ' set');
  await t.sleep(400);
  await t.shot('guides/list-' + theme);
}
await t.call('settings:set', { theme: 'light' });

// "Open it to print" makes a guide in the cache folder, not in Guides, and
// (in a self-test) opens nothing.
await Gadget.open(seeded.id);
Gadget.pick('diagram');
(await t.until(() => document.querySelector('#gadget-body [data-act="guide-open"]'), 'the Diagram tab\'s guide buttons')).click();
await t.until(() => document.querySelector('#toast').textContent === 'Opened in your PDF app. Print it there.',
              'the guide to print', 40000);
await t.equal('a guide to print is not listed in Guides and opens nothing here',
              [(await t.call('gadgets:guides')).list.length, await t.opened()], [1, []]);

// Drawn again, the "just saved" mark is gone.
setView('home');
setView('guides');
await t.until(() => list.querySelector('.guide-row') && !list.querySelector('.guide-tile.fresh'), 'the mark forgotten');

const button = (word) => list.querySelector('.guide-row [data-guide="' + word + '"]');
const toastText = () => (document.querySelector('#toast').hidden ? '' : document.querySelector('#toast').textContent);
// The save window answers "closed" here (the window host has no file
// windows of its own yet, and a closed one is what it answers).
await t.saveFile(null);
button('copy').click();
await t.sleep(800);
await t.check('a closed save window shows no toast', toastText() !== 'Copy saved.', toastText());

const guidePath = (await t.folder()) + '/documents/Guides/' + guides[0].name;
button('open').click();
await t.until(async () => (await t.opened()).length === 1, 'the guide opened');
button('show').click();
await t.until(async () => (await t.opened()).length === 2, 'the guide shown in its folder');
folderBtn.click();
await t.until(async () => (await t.opened()).length === 3, 'the newest guide shown in its folder');
await t.equal('Open opens the guide; "Show in folder" and "Show the folder" show it selected', await t.opened(),
              [{ kind: 'open', path: guidePath }, { kind: 'reveal', path: guidePath }, { kind: 'reveal', path: guidePath }]);

button('remove').click();
const question = await t.until(() => document.querySelector('#modal:not([hidden]) .modal-card'), 'the question');
await t.equal('the question names the guide and the Recycle Bin',
              [question.querySelector('.modal-title').textContent, question.querySelector('.modal-body').textContent],
              ['Delete this guide?', seeded.name + ' guide goes to the Recycle Bin. You can save it again from its gadget.']);
question.querySelector('[data-act="cancel"]').click();
await t.sleep(300);
await t.equal('Cancel keeps it', (await t.call('gadgets:guides')).list.length, 1);
button('remove').click();
(await t.until(() => document.querySelector('#modal:not([hidden]) [data-act="ok"]'), 'the question again')).click();
await t.until(() => list.querySelector('.empty-state'), 'the list drawn without it');
await t.equal('Delete takes it off the list', [(await t.call('gadgets:guides')).list.length, folderBtn.hidden], [0, true]);
