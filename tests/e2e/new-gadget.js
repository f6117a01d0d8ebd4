// The New gadget dialog: its fields, buttons and focus; with only "What
// should be different?" filled it asks for a link or a name and calls
// nothing; Escape closes it.
await t.until(() => document.querySelector('#about-version').textContent.startsWith('Version 0'), 'the page to start');
await t.until(() => document.documentElement.classList.contains('fr-ready'), 'the frame to start');
const box = document.querySelector('#toast');

document.querySelector('#new-gadget').click();
const form = await t.until(() => document.querySelector('.modal-card form'), 'the dialog');
await t.equal('the dialog\'s title, line and fields',
              [form.querySelector('h2').textContent, form.querySelector('.modal-body').textContent,
               [...form.querySelectorAll('.label')].map((l) => l.textContent),
               [...form.querySelectorAll('input, textarea')].map((f) => f.placeholder)],
              ['New gadget', 'Paste a YouTube or TikTok link of the thing you want to build.',
               ['Video link', 'What should be different?optional', 'Nameoptional'],
               ['https://youtube.com/shorts/\u2026', 'Handheld, fits on a plate carrier, runs on a battery', 'The video\'s title']]);
await t.equal('the buttons', [...form.querySelectorAll('.modal-actions button')].map((b) => b.textContent), ['Cancel', 'Add it']);
await t.check('the focus starts in the video field', document.activeElement === form.elements.video);
await t.equal('the link field has no autocomplete and no spell check',
              [form.elements.video.getAttribute('autocomplete'), form.elements.video.getAttribute('spellcheck')], ['off', 'false']);

const before = await t.call('gadgets:list').catch(() => null);
form.elements.want.value = 'Handheld';
form.querySelector('[data-act="add"]').click();
await t.until(() => box.textContent === 'Paste a video link or type a name first.', 'the toast');
await t.sleep(800);
await t.equal('only the wish filled: the toast, no call, the dialog stays',
              [box.textContent, box.classList.contains('error'), form.querySelector('[data-act="add"]').disabled, modalOpen,
               form.elements.want.value],
              ['Paste a video link or type a name first.', true, false, true, 'Handheld']);
if (before) {
  const after = await t.call('gadgets:list');
  await t.equal('no gadget was made', after.list.length, before.list.length);
}
await t.shot('home/new-gadget');

document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
await t.equal('Escape closes the dialog', [modalOpen, document.querySelector('#modal').hidden], [false, true]);
