// The keys of the main window: D on the Parts tab opens Diagram, a held P
// does nothing more and scrolls nothing, keys without Ctrl belong to the
// answer box while Ctrl+1 there opens Gadgets and Ctrl+C is left to it, a
// tab key with no gadget open is left to the page, and nothing runs under a
// modal. Then Settings › Keybinds: the recorder refuses Ctrl+N and Escape
// with their messages, takes Alt+F4 with its warning, saves it as the
// person's own key and the frame's button shows it; a reset puts it back;
// four keys at most, and "Reset all".
// Pictures of the section in light and dark, and of the recorder.
await t.until(() => document.documentElement.classList.contains('fr-ready'), 'the frame to start');
await t.until(async () => (await t.call('gadgets:list')).list.length > 0, 'the seeded gadget');
const seeded = (await t.call('gadgets:list')).list[0];

// A key press as the keyboard sends it, to whatever has the focus.
const press = (code, mods = {}, target = document.activeElement || document.body) => {
  const e = new KeyboardEvent('keydown', Object.assign({ code, key: code.replace(/^(Key|Digit)/, '').toLowerCase(),
    bubbles: true, cancelable: true }, mods));
  target.dispatchEvent(e);
  return e.defaultPrevented;
};
const tabOn = () => (document.querySelector('#tabs .tab.on, [data-tab].on') || {}).getAttribute?.('data-tab');

await Gadget.open(seeded.id);
await t.until(() => view === 'gadget' && tabOn() === 'parts', 'the gadget on its Parts tab');
document.activeElement.blur();
await t.equal('D on the Parts tab opens Diagram', [press('KeyD'), tabOn()], [true, 'diagram']);
await t.equal('a held P runs nothing and scrolls nothing', [press('KeyP', { repeat: true }), tabOn()], [true, 'diagram']);
await t.equal('P let go and pressed again opens Parts', [press('KeyP'), tabOn()], [true, 'parts']);

// Nothing runs while a modal is open.
const asked = confirmDialog('A question', 'Nothing behind it runs.', 'OK');
await t.equal('Ctrl+2 under a modal does nothing', [press('Digit2', { ctrlKey: true }), view], [false, 'gadget']);
closeModal();
await asked;

// A gadget without parts yet shows the answer box.
const bare = (await t.call('gadgets:new', { video: '', want: '', name: 'Keys test' })).gadget;
await Gadget.open(bare.id);
const box = await t.until(() => document.querySelector('#gadget-body .g-answer, .g-answer'), 'the answer box');
box.focus();
await t.equal('D typed in the answer box is the box\'s', [press('KeyD', {}, box), view, document.activeElement === box],
              [false, 'gadget', true]);
await t.equal('Ctrl+C in the answer box is left to it', [press('KeyC', { ctrlKey: true }, box), view], [false, 'gadget']);
await t.equal('Ctrl+1 in the answer box opens Gadgets', [press('Digit1', { ctrlKey: true }, box), view], [true, 'home']);
document.activeElement.blur();
await t.equal('G with no gadget open is left to the page', [press('KeyG'), view], [false, 'home']);
await t.equal('Ctrl+3 opens Guides', [press('Digit3', { ctrlKey: true }), view], [true, 'guides']);

// ---- Settings › Keybinds ----
setView('settings:keybinds');
const card = document.querySelector('#keybinds-card');
const row = (id) => card.querySelector('.kb-row[data-kb-id="' + id + '"]');
await t.until(() => row('light.dark'), 'the keybinds section');
await t.equal('each action with its keys; the reset buttons hidden and no "Reset all" while all are as they came',
              [row('light.dark').querySelector('.kb-key').textContent, row('light.dark').querySelector('.kb-reset').hidden,
               row('light.dark').querySelector('.kb-add').title, !!card.querySelector('[data-kb-reset-all]'),
               [...card.querySelectorAll('.kb-group-name')].map((h) => h.textContent)],
              ['CtrlShiftL', true, 'Add another keybind', false, ['Gadgets', 'In a gadget', 'Window']]);
for (const theme of ['light', 'dark']) {
  await t.call('settings:set', { theme });
  await t.until(() => matchMedia('(prefers-color-scheme: dark)').matches === (theme === 'dark'), 'the ' + theme + ' set');
  await t.sleep(400);
  await t.shot('keybinds/section-' + theme);
}
await t.call('settings:set', { theme: 'light' });

row('light.dark').querySelector('.kb-key').click();
const rec = await t.until(() => document.querySelector('.kb-rec'), 'the recorder');
const field = () => [rec.querySelector('.kb-field').className.replace('kb-field ', ''), rec.querySelector('.kb-field-text').textContent,
  rec.querySelector('.kb-msg').textContent, rec.querySelector('[data-rec="save"]').disabled];
await t.equal('the recorder for a key', [rec.querySelector('.modal-title').textContent, rec.querySelector('.kb-rec-for').textContent, field()],
              ['Change keybind', 'Light or dark \u00b7 now Ctrl+Shift+L', ['listening', 'Press your keys\u2026', '', true]]);
await t.check('no button of the recorder has the focus', !rec.querySelector('button:focus'));
press('ControlLeft', { ctrlKey: true });
await t.equal('modifiers alone wait for a key', field(), ['listening', 'Ctrl+\u2026', '', true]);
press('KeyN', { ctrlKey: true });
await t.equal('Ctrl+N is refused, naming New gadget', field(), ['error', 'Ctrl+N', 'Partwise already uses this for New gadget.', true]);
await t.equal('the message names it in bold', rec.querySelector('.kb-msg b').textContent, 'New gadget');
press('Escape');
await t.equal('Escape is refused as the window\'s', field(), ['error', 'Esc', 'Partwise already uses this for Close a window.', true]);
await t.check('the recorder stays open through Escape', document.querySelector('.kb-rec') === rec);
press('F4', { altKey: true });
await t.equal('Alt+F4 is taken with its warning', field(),
              ['warn', 'Alt+F4', 'Windows closes apps with Alt+F4. Partwise would take it.', false]);
await t.shot('keybinds/recorder');
t.listen('settings:changed');
rec.querySelector('[data-rec="save"]').click();
await t.until(() => !document.querySelector('.kb-rec'), 'the recorder to close');
await t.equal('the toast says what the key does now', document.querySelector('#toast').textContent, 'Alt+F4 now does Light or dark.');
await t.until(async () => JSON.stringify((await t.call('settings:get')).keybinds) === JSON.stringify({ 'light.dark': ['Alt+F4'] }),
              'the key saved as the person\'s own');
const themeBtn = document.querySelector('.fr-theme');
await t.check('the frame\'s button names the new key', (themeBtn.getAttribute('title') || themeBtn.getAttribute('data-tip')).endsWith('(Alt+F4)'),
              themeBtn.getAttribute('title'));
await t.equal('its row now has a reset button, and the card "Reset all"',
              [row('light.dark').querySelector('.kb-reset').hidden, row('light.dark').querySelector('.kb-reset').title,
               !!card.querySelector('[data-kb-reset-all]')], [false, 'Reset to Ctrl+Shift+L', true]);
const flips = matchMedia('(prefers-color-scheme: dark)').matches;
await t.equal('the new key works', press('F4', { altKey: true }), true);
await t.until(() => matchMedia('(prefers-color-scheme: dark)').matches !== flips, 'the theme to flip');
await t.call('settings:set', { theme: 'light' });

row('light.dark').querySelector('.kb-reset').click();
await t.equal('a reset says what it is back to', document.querySelector('#toast').textContent, 'Light or dark is back to Ctrl+Shift+L.');
await t.until(async () => JSON.stringify((await t.call('settings:get')).keybinds) === '{}', 'the entry to leave the saved map');

// Four keys at most: the add button goes at four.
for (const key of ['F6', 'F7', 'F8']) GadgetKeys.bridge.set('guides', -1, key);
await t.equal('an action with four keys has no add button', [row('guides').querySelectorAll('.kb-key').length,
              !!row('guides').querySelector('.kb-add')], [4, false]);
card.querySelector('[data-kb-reset-all]').click();
await t.equal('"Reset all" puts every key back', [document.querySelector('#toast').textContent,
              row('guides').querySelectorAll('.kb-key').length], ['Every keybind is back to how it came.', 1]);
const sideBtn = document.querySelector('#fr-side-btn');
await t.check('the side-menu button names its key', /^(Hide|Show) the side menu \(Ctrl\+B\)$/.test(
  sideBtn.getAttribute('title') || sideBtn.getAttribute('data-tip')), sideBtn.getAttribute('title'));

// Removing the only key of an action turns it off.
row('buy.next').querySelector('.kb-key').click();
(await t.until(() => document.querySelector('.kb-rec [data-rec="remove"]'), 'the recorder with Remove')).click();
await t.equal('removing the last key says it has none', [document.querySelector('#toast').textContent,
              row('buy.next').querySelector('.kb-off').textContent], ['Open the next part to buy has no keybind now.', 'Off']);
