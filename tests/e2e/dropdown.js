// The app's own drop-down lists: a pick fires input and change once, picking
// the row already chosen fires nothing, typed letters mark a row, a press
// outside only closes the list, and near the window's bottom the list opens
// above its field.
await t.until(() => document.documentElement.classList.contains('fr-ready'), 'the frame to start');

const holder = document.createElement('div');
holder.style.cssText = 'position:fixed;left:320px;top:140px;width:240px;z-index:40';
holder.innerHTML = '<select><option value="sensor">Sensor</option><option value="brain">Brain and screen</option>' +
  '<option value="power">Power</option><option value="hardware" selected>Cables and hardware</option>' +
  '<option value="tools">Tools</option><option value="gone" disabled>Gone</option></select>' +
  '<button type="button">Elsewhere</button>';
document.body.appendChild(holder);
const kind = holder.querySelector('select');
const elsewhere = holder.querySelector('button');
const heard = [];
kind.addEventListener('input', () => heard.push('input'));
// "change" rises through the page as a system pick's would.
const onChange = (e) => { if (e.target === kind) heard.push('change'); };
document.addEventListener('change', onChange);

const press = (el, type = 'mousedown') => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 }));
const list = () => document.querySelector('.dd-list');
const row = (name) => [...list().querySelectorAll('.dd-row')].find((r) => r.textContent === name);
const key = (k, extra = {}) => kind.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));

press(kind);
await t.check('a press opens the app\'s own list', !!list(), null);
await t.equal('its rows, the chosen one marked, the disabled one off',
              [[...list().querySelectorAll('.dd-row')].map((r) => r.textContent), list().querySelector('.dd-chosen').textContent,
               row('Gone').classList.contains('dd-off')],
              [['Sensor', 'Brain and screen', 'Power', 'Cables and hardware', 'Tools', 'Gone'], 'Cables and hardware', true]);
await t.sleep(300);
await t.shot('dropdown/below');
row('Gone').click();
await t.equal('a disabled row can\'t be picked', [kind.value, heard.length], ['hardware', 0]);
row('Power').click();
await t.equal('picking Power fires input and change once and closes the list',
              [kind.value, heard, !!list()], ['power', ['input', 'change'], false]);
press(kind);
row('Power').click();
await t.equal('picking the row already chosen fires nothing', [kind.value, heard.length, !!list()], ['power', 2, false]);

kind.focus();
key(' ');
await t.check('Space opens the list', !!list());
key('c');
key('a');
await t.equal('typing "ca" marks Cables and hardware', list().querySelector('.dd-marked').textContent, 'Cables and hardware');
key('Enter');
await t.equal('Enter picks the marked row', [kind.value, heard.length, !!list()], ['hardware', 4, false]);
key('ArrowDown');
await t.equal('Down on a closed list changes the choice without a list', [kind.value, heard.length, !!list()], ['tools', 6, false]);
key('ArrowDown', { altKey: true });
key('Escape');
await t.equal('Alt+Down opens it and Escape closes it, choosing nothing', [!!list(), kind.value], [false, 'tools']);

let clicks = 0;
elsewhere.addEventListener('click', () => { clicks += 1; });
press(kind);
press(elsewhere);
press(elsewhere, 'click');
await t.equal('a press outside an open list closes it and does nothing else', [!!list(), clicks], [false, 0]);

holder.style.top = (innerHeight - 70) + 'px';
press(kind);
const field = kind.getBoundingClientRect();
const box = list().getBoundingClientRect();
await t.check('near the window\'s bottom it opens above its field', box.bottom <= field.top - 5 && box.top >= 6,
              { field: [field.top, field.bottom], list: [box.top, box.bottom] });
await t.sleep(300);
await t.shot('dropdown/above');
window.dispatchEvent(new Event('resize'));
await t.equal('a resize closes it', !!list(), false);

// A text field's suggestion list is the app's own too.
holder.innerHTML = '<input type="text"><datalist id="dd-shops"><option value="Adafruit"><option value="DigiKey">' +
  '<option value="Amazon"></datalist>';
const shop = holder.querySelector('input');
shop.setAttribute('list', 'dd-shops');
await t.until(() => shop.hasAttribute('data-dd-list'), 'the field to take the app\'s list');
shop.focus();
shop.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
await t.equal('Down opens all suggestions', [...list().querySelectorAll('.dd-row')].map((r) => r.textContent),
              ['Adafruit', 'DigiKey', 'Amazon']);
shop.value = 'a';
shop.dispatchEvent(new Event('input', { bubbles: true }));
await t.equal('typing keeps those that contain it', [...list().querySelectorAll('.dd-row')].map((r) => r.textContent),
              ['Adafruit', 'Amazon']);
row('Amazon').click();
await t.equal('a pick sets the field', [shop.value, !!list()], ['Amazon', false]);

document.removeEventListener('change', onChange);
holder.remove();
