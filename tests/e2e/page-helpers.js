// The main window's shared page functions: formats, escaping, error texts,
// the one toast and the one modal, and notes that arrive together.
await t.until(() => document.querySelector('#about-version').textContent.startsWith('Version 0'), 'the page to start');

const MiB = 1024 * 1024;
const sizes = [[0, '0 MB'], [undefined, '0 MB'], [1, '1 KB'], [1536, '2 KB'], [5 * MiB, '5.0 MB'],
               [12 * MiB, '12 MB'], [1.5 * 1024 * MiB, '1.50 GB']];
await t.equal('fmtBytes', sizes.map(([n]) => fmtBytes(n)), sizes.map(([, want]) => want));

await t.equal('esc writes the five entities and nothing for null',
              [esc('<a href="x">Tom & Jerry\'s</a>'), esc(null), esc(undefined), esc(0)],
              ['&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;', '', '', '0']);

const errors = [
  [new Error("Error invoking remote method 'gadgets:save': Error: That gadget isn't there any more."),
   "That gadget isn't there any more."],
  [new Error("Error invoking remote method 'gadgets:new': TypeError: bad"), 'bad'],
  [new Error("Error invoking remote method 'app:info': plain words"), 'plain words'],
  ['just a text', 'just a text'],
];
await t.equal('errMsg drops the invoke prefix and an error word',
              errors.map(([e]) => errMsg(e)), errors.map(([, want]) => want));

const now = new Date();
const at = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), 15, 5).toISOString();
const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
const older = new Date(now.getFullYear() - 1, 2, 4);
await t.equal('fmtWhen', [fmtWhen(at(now)), fmtWhen(at(yesterday)), fmtWhen(at(older))],
              ['Today, 3:05 PM', 'Yesterday, 3:05 PM', 'Mar 4, ' + older.getFullYear() + ', 3:05 PM']);

// One toast at a time; the person's own words in it stay as they are.
const box = document.querySelector('#toast');
toast('first');
toast(['Opened: ', { raw: 'Finder' }, '. Show in Finder.'], true);
await t.sleep(100);
await t.equal('a toast replaces the one before and keeps the person\'s words',
              [box.hidden, box.classList.contains('error'), box.textContent],
              [false, true, 'Opened: Finder. Show in File Explorer.']);

// Notes that arrive together are shown one after the other.
await t.emit('app:note', 'The first note.');
await t.emit('app:note', 'The second note.');
await t.until(() => box.textContent === 'The first note.', 'the first note');
await t.sleep(1000);
await t.equal('a second note does not overwrite the first', box.textContent, 'The first note.');

const press = (el) => el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
const escape = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
const modal = document.querySelector('#modal');

let closed = 0;
const card = openModal('<p>hello</p>');
onModalClose(() => { closed += 1; });
press(card.querySelector('p'));
await t.equal('a press inside the card leaves the modal open', [modal.hidden, modalOpen], [false, true]);
press(modal);
await t.equal('a press on the backdrop closes it and runs its close action once',
              [modal.hidden, modalOpen, closed, card.innerHTML], [true, false, 1, '']);
closeModal();
await t.equal('closing again runs nothing', closed, 1);

const second = openModal('<p>again</p>', 'narrow');
await t.check('each modal gets a fresh card', second !== card && second.classList.contains('narrow'));
escape();
await t.equal('Escape closes an open modal', modal.hidden, true);

const asked = confirmDialog('Remove it?', 'It goes to the Trash.', 'Remove');
await t.equal('confirmDialog shows its texts and buttons',
              [...document.querySelectorAll('.modal-card button')].map((b) => b.textContent), ['Cancel', 'Remove']);
escape();
await t.equal('confirmDialog answers false for Escape', await asked, false);
const yes = confirmDialog('Sure?', '');
document.querySelector('.modal-card [data-act="ok"]').click();
await t.equal('confirmDialog answers true for its button', await yes, true);
