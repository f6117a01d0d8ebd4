// The gadget page on the real channels: the seeded gadget opens, the prompt
// is copied (and shown to copy by hand when the copy failed), a chatty
// answer becomes the parts list, states and new parts are saved in order.
await t.until(() => window.Gadget && window.Home, 'the page scripts');
await t.until(async () => (await t.call('gadgets:list')).list.length > 0, 'the seeded gadget');

const body = () => document.querySelector('#gadget-body');
const texts = (sel, root = document) => [...root.querySelectorAll(sel)].map((el) => el.textContent.trim());
const click = (el) => { el.click(); return el; };
const stored = async (id) => (await t.call('gadgets:open', id)).gadget;
const toastText = () => document.querySelector('#toast').textContent;

// The seeded gadget: every part in one section, every tab with content.
const seeded = (await t.call('gadgets:list')).list[0];
await t.check('Gadget.open opens the seeded gadget', await Gadget.open(seeded.id));
const g = Gadget.gadget;
await t.equal('every part has a row', body().querySelectorAll('.p-row').length, g.parts.length);
for (const name of ['diagram', 'wiring', 'steps', 'case', 'facts']) {
  Gadget.pick(name);
  await t.check('the seeded gadget\'s ' + name + ' tab has content', !body().querySelector('.g-empty'), body().innerText.slice(0, 200));
}
async function pictures(theme) {
  for (const name of ['parts', 'diagram', 'wiring', 'steps', 'case', 'facts']) {
    Gadget.pick(name);
    await t.sleep(150);
    await t.shot('seeded/' + theme + '-' + name);
  }
}
await pictures('light');
await t.call('settings:set', { theme: 'dark' });
await t.until(() => matchMedia('(prefers-color-scheme: dark)').matches, 'the page to turn dark');
await t.sleep(500);
await pictures('dark');
await t.call('settings:set', { theme: 'light' });
await t.until(() => !matchMedia('(prefers-color-scheme: dark)').matches, 'the page to turn light');
Gadget.pick('parts');

// A tool goes skip → Have → skip, and each mark is saved.
const toolAt = g.parts.findIndex((p) => p.group === 'tools' && p.state === 'skip');
const have = () => body().querySelector('[data-part="' + toolAt + '"][data-state="have"]');
click(have());
await Gadget.settled;
await t.equal('a tool marked Have is saved', [have().classList.contains('on'), (await stored(g.id)).parts[toolAt].state], [true, 'have']);
click(have());
await Gadget.settled;
await t.equal('Have clicked again takes the mark off', [have().classList.contains('on'), (await stored(g.id)).parts[toolAt].state], [false, 'skip']);
await t.check('the focus stays on the clicked button', document.activeElement === have());

// Two quick clicks on two parts: the second save carries both.
const needAt = g.parts.map((p, i) => [p, i]).filter(([p]) => p.group !== 'tools' && p.state === 'need').map(([, i]) => i).slice(0, 2);
for (const i of needAt) click(body().querySelector('[data-part="' + i + '"][data-state="ordered"]'));
await Gadget.settled;
const after = await stored(g.id);
await t.equal('both quick marks are saved', needAt.map((i) => after.parts[i].state), ['ordered', 'ordered']);

// A save the host refuses: the page shows the error and draws the gadget
// as the host has it again.
const keptVideo = Gadget.gadget.video;
Gadget.gadget.video = { url: 'http://example.com/clip', title: '' };
const refusedAt = needAt[0];
click(body().querySelector('[data-part="' + refusedAt + '"][data-state="have"]'));
await Gadget.settled;
await t.until(() => Gadget.gadget.video && Gadget.gadget.video.url === keptVideo.url, 'the gadget opened again');
await t.equal('after a refused save the page shows what the host kept',
              [body().querySelector('[data-part="' + refusedAt + '"][data-state="ordered"]').classList.contains('on'),
               Gadget.gadget.parts[refusedAt].state, toastText()],
              [true, 'ordered', 'That isn\'t a link to a video. Copy the link from YouTube or TikTok and paste it again.']);

// "Buy the next part" opens the first needed part with a shop link.
const next = Gadget.gadget.parts.find((p) => p.state === 'need' && p.url);
click(document.querySelector('[data-act="buy-next"]'));
await t.until(async () => (await t.opened()).length > 0, 'the shop link');
await t.equal('the next part\'s shop opens in the browser', [(await t.opened()).slice(-1)[0].url, toastText()],
              [next.url, 'Opened: ' + next.name + '. Mark it Ordered when you have paid.']);

// A part added by hand: 3 at 2.5, with a decimal comma.
click(body().querySelector('[data-act="add-part"]'));
const form = document.querySelector('.modal-card form');
await t.equal('the part dialog starts with one of it, in Cables and hardware, focus in Name',
              [form.elements.qty.value, form.elements.group.value, document.activeElement === form.elements.name], ['1', 'hardware', true]);
form.elements.name.value = 'Cooling fan';
form.elements.price.value = '2,5';
form.elements.qty.value = '3';
form.requestSubmit();
await t.until(() => !modalOpen, 'the dialog to close');
const fanAt = Gadget.gadget.parts.findIndex((p) => p.name === 'Cooling fan');
await t.equal('the new part shows its cost and 3 × its price',
              texts('[data-row="' + fanAt + '"] .p-price > *'), ['$7.50', '3 × $2.50, seen ' +
                new Date().toLocaleDateString('en-US', { month: 'short', day: 'numeric' })]);
await t.equal('the new part is stored with the price read from 2,5', (await stored(g.id)).parts[fanAt].price, 2.5);

// A copy in another material, renamed (to a name the page's own wording
// pass must leave alone), then deleted.
click(document.querySelector('[data-act="copy"]'));
const copyName = () => document.querySelector('.modal-card [name="name"]');
await t.equal('the copy is preset to the next material', copyName().value, 'Motion tracker, carbon fiber');
click(document.querySelector('[data-copy-material="aluminum"]'));
await t.equal('another material changes the preset name', copyName().value, 'Motion tracker, aluminum');
document.querySelector('.modal-card form').requestSubmit();
await t.until(() => Gadget.gadget.id !== g.id, 'the copy to open');
const copy = Gadget.gadget;
await t.equal('the copy opens with its own name and material and nothing bought',
              [toastText(), copy.name, copy.material, copy.parts.some((p) => p.state === 'ordered')],
              ['This is the copy.', 'Motion tracker, aluminum', 'aluminum', false]);
click(document.querySelector('[data-act="edit"]'));
const edit = document.querySelector('.modal-card form');
edit.elements.name.value = 'Finder';
edit.requestSubmit();
await t.until(() => !modalOpen, 'the edit dialog to close');
await t.equal('the new name is saved and shown',
              [(await stored(copy.id)).name, document.querySelector('.g-name').textContent], ['Finder', 'Finder']);
click(document.querySelector('[data-act="edit"]'));
click(document.querySelector('.modal-card [data-act="delete"]'));
await t.sleep(50);
await t.equal('deleting asks first, with the name as the person wrote it',
              [document.querySelector('.modal-card .modal-title').textContent, document.querySelector('.modal-card .modal-body').textContent],
              ['Delete this gadget?', 'Finder goes to the Recycle Bin, with its parts list.']);
click(document.querySelector('.modal-card [data-act="ok"]'));
await t.until(() => view === 'home', 'the home view');
await t.check('the deleted copy is gone', !(await t.call('gadgets:list')).list.some((c) => c.id === copy.id));

// Back on the seeded gadget: a step's done mark and the case's material
// are saved, and the case follows the material.
await Gadget.open(g.id);
Gadget.pick('steps');
click(body().querySelector('[data-step="0"]'));
await Gadget.settled;
await t.equal('a step marked done is saved and keeps the focus',
              [(await stored(g.id)).steps[0].done, document.activeElement.dataset.step, body().querySelector('[data-step="1"]').classList.contains('next')],
              [true, '0', true]);
Gadget.pick('case');
click(body().querySelector('[data-where="case"][data-material="carbon"]'));
await Gadget.settled;
const pieces = g.case.pieces.map((p) => (p.plastic ? 'Stays plastic' : 'Carbon fiber'));
await t.equal('in carbon the case lists carbon shops and what stays plastic',
              [(await stored(g.id)).material, document.activeElement.dataset.material,
               texts('.g-piece-side .small', body()), texts('.g-shop b', body()).length],
              ['carbon', 'carbon', pieces, g.case.shops.filter((sh) => sh.for === 'carbon').length]);

// A new gadget: its prompt on the clipboard, then a chatty answer.
const made = (await t.call('gadgets:new', { video: '', want: 'Quiet', name: 'Desk fan' })).gadget;
Gadget.show(made);
await t.check('a gadget without parts shows the steps', !!body().querySelector('.g-two'));
click(body().querySelector('[data-act="prompt"]'));
await t.until(() => body().querySelector('.g-prompt-note'), 'the prompt note');
const copied = await t.clipboard();
await t.equal('the prompt is copied and the page says so',
              [body().querySelector('.g-prompt-note').textContent, typeof copied.text, copied.text.includes('Desk fan')],
              ['Copied. Paste it into your AI.', 'string', true]);

// The host answers that the copy failed: the prompt waits, selected, in a
// box the person copies from.
const realAsk = Home.ask;
Home.ask = async (name, ...args) => {
  const r = await realAsk(name, ...args);
  return name === 'prompt' && r ? Object.assign({}, r, { copied: false }) : r;
};
click(body().querySelector('[data-act="prompt"]'));
await t.until(() => body().querySelector('.g-prompt-text'), 'the prompt box');
Home.ask = realAsk;
const box = body().querySelector('.g-prompt-text');
await t.equal('a failed copy shows the prompt selected, to copy by hand',
              [body().querySelector('.g-prompt-note').textContent, box.readOnly, box.value === copied.text,
               box.selectionStart, box.selectionEnd === box.value.length, document.activeElement === box],
              ['Couldn\'t copy it. Select the text and copy it.', true, true, 0, true, true]);
await t.shot('gadget/light-copy-failed');

click(body().querySelector('[data-act="answer"]'));
await t.equal('an empty answer is refused', toastText(), 'Paste the answer first.');
const answer = {
  name: 'Desk fan', about: 'A quiet fan.',
  parts: [
    { name: 'Fan motor', model: 'F-40', what: 'Spins', group: 'power', qty: 1, price: 6.5, size: [40, 40, 10], place: [0, 0, 0] },
    { name: 'Switch', what: 'On and off', group: 'hardware', qty: 2, price: 1 },
  ],
};
body().querySelector('.g-answer').value = 'Sure! Here is your list:\n\n```json\n' + JSON.stringify(answer, null, 2) + '\n```\nHave fun building it.';
click(body().querySelector('[data-act="answer"]'));
await t.until(() => body().querySelectorAll('.p-row').length === 2, 'the parts rows');
await t.equal('the answer makes the parts list', [toastText(), Gadget.tab, texts('.p-name')],
              ['2 parts added.', 'parts', ['Fan motor', 'Switch × 2']]);
const empties = { wiring: 'No wiring yet', steps: 'No steps yet', case: 'No case yet', facts: 'Nothing here yet' };
for (const [name, heading] of Object.entries(empties)) {
  Gadget.pick(name);
  await t.equal('the new gadget\'s ' + name + ' tab is empty', texts('.g-empty h2', body()), [heading]);
}
Gadget.pick('diagram');
await t.check('its one sized part is drawn', !!body().querySelector('svg.dg-apart'));
await t.equal('nothing went wrong on the way', await t.errors(), []);
