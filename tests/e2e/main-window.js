// The main window shows its side menu, and Settings › About names the version.
const about = () => document.querySelector('#about-version');
await t.until(() => about() && about().textContent === 'Version 0.3.0', 'the About line');
await t.equal('the About line gives the version', about().textContent, 'Version 0.3.0');

const side = document.querySelector('#side');
await t.check('the side menu is there', !!side);
const box = side.getBoundingClientRect();
await t.check('the side menu is shown', !side.hidden && box.width > 0 && box.height > 0,
              { width: box.width, height: box.height });
const rows = [...side.querySelectorAll('.side-row[data-view] > span:not(.badge)')].map((s) => s.textContent.trim());
await t.equal('the side menu lists the views', rows, ['Gadgets', 'Shopping list', 'Guides', 'Settings']);

const windows = await t.windows();
await t.check('the main window is open and visible', windows.main && windows.main.visible === true, windows);
