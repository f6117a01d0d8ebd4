// The window frame: the side-menu button tucks the menu and saves it; a
// narrow window tucks it without touching the saved "sideHidden", opens it
// by hand over the card and gives the saved state back when widened; the
// bar's tabs take their short names before they get smaller and never run
// under the light/dark button; and the app's own labels show only what isn't
// readable already.
const html = document.documentElement;
await t.until(() => html.classList.contains('fr-ready'), 'the frame to start');
const saved = async () => (await t.call('settings:get')).sideHidden;
const width = async (w, h) => {
  await t.size(w, h);
  await t.until(() => window.innerWidth === w && html.classList.contains('narrow') === (w <= 760), 'the window at ' + w);
};
const sideBtn = document.querySelector('#fr-side-btn');

await width(1240, 800);
await t.equal('the side-menu button names what it does', sideBtn.getAttribute('aria-label'), 'Hide the side menu');
sideBtn.click();
await t.until(async () => (await saved()) === true, 'sideHidden saved as true');
await t.equal('tucked, the button says so', [html.classList.contains('fr-tucked'), sideBtn.getAttribute('aria-label')],
              [true, 'Show the side menu']);
await t.sleep(450);
await t.shot('frame/tucked');
sideBtn.click();
await t.until(async () => (await saved()) === false, 'sideHidden saved as false');

await width(700, 600);
await t.check('a narrow window tucks the menu', html.classList.contains('narrow') && html.classList.contains('fr-tucked'));
sideBtn.click();
await t.check('the menu opens by hand over a narrow window', !html.classList.contains('fr-tucked') && html.classList.contains('fr-peek'));
// The slide is a transition: wait for it to end rather than for a time.
const slid = () => {
  const box = document.querySelector('#card').getBoundingClientRect();
  return Math.round(box.left) === 220 && Math.round(box.width) === 700 - 60 - 8 && box;
};
const card = (await t.until(slid, 'the card to slide aside', 4000).catch(() => null)) ||
             document.querySelector('#card').getBoundingClientRect();
await t.equal('the card keeps its width and slides aside', [Math.round(card.left), Math.round(card.width)], [220, 700 - 60 - 8]);
await t.shot('frame/peek');
document.querySelector('#fr-cover').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
await t.check('a press on the cover puts it back', html.classList.contains('fr-tucked') && !html.classList.contains('fr-peek'));
await t.equal('narrowing and opening by hand leave sideHidden alone', await saved(), false);
await width(1240, 800);
await t.check('widened, the saved state is back', !html.classList.contains('fr-tucked') && !html.classList.contains('narrow'));

// The bar moves the window through the host; its buttons don't. A double
// press on the bar maximizes the window and a second one puts it back.
const region = (el) => getComputedStyle(el).getPropertyValue('--app-region').trim();
const bar = document.querySelector('#topbar');
const themeBtn = document.querySelector('.fr-theme');
await t.equal('the bar is a drag area and its buttons are not', [region(bar.querySelector('.fr-start')), region(themeBtn)],
              ['drag', 'no-drag']);
const mainWidth = async () => (await t.windows()).main.bounds.width;
const doublePress = () => bar.querySelector('.fr-start').dispatchEvent(
  new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 2 }));
doublePress();
await t.until(async () => (await mainWidth()) > 1240, 'the window maximized');
doublePress();
await t.until(async () => (await mainWidth()) === 1240, 'the window back to its size');
await t.until(() => window.innerWidth === 1240, 'the page back to its size');

// The gadget view's tabs sit in the middle of the bar while the view shows.
const tabs = document.querySelector('#tabs');
setView('gadget');
tabs.hidden = false;
await t.until(() => tabs.getBoundingClientRect().width > 0, 'the tabs in the bar');
await t.check('the tabs are in the bar', bar.contains(tabs) && !bar.classList.contains('fr-short'), bar.className);
const steps = [];
const overlaps = [];
for (const w of [1000, 900, 800, 740, 680]) {
  await width(w, 600);
  await t.sleep(100);
  steps.push(['fr-short', 'fr-icons', 'fr-tight'].filter((s) => bar.classList.contains(s)).join(' '));
  const strip = tabs.getBoundingClientRect(), theme = themeBtn.getBoundingClientRect();
  if (strip.right > theme.left) overlaps.push({ width: w, tabsRight: strip.right, themeLeft: theme.left });
}
await t.equal('at every width the tabs end left of the light/dark button', overlaps, []);
const know = tabs.querySelector('[data-tab="facts"]');
await t.check('"Good to know" becomes "Know" before the tabs get smaller',
              steps.findIndex((s) => s.includes('fr-short')) >= 0 &&
              steps.findIndex((s) => s.includes('fr-short')) <= steps.findIndex((s) => s.includes('fr-tight') || s === steps[steps.length - 1]),
              steps);
await t.equal('at the smallest width the tab reads Know', know.innerText.trim(), 'Know');
await t.shot('frame/tabs-680');
tabs.hidden = true;
setView('home');

// The app's own labels.
await width(1240, 800);
const over = (el) => el.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, pointerType: 'mouse' }));
const out = (el) => el.dispatchEvent(new PointerEvent('pointerout', { bubbles: true, pointerType: 'mouse' }));
const tip = () => document.querySelector('#fr-tip');
const row = document.querySelector('.side-row[data-view="home"]');
over(row);
await t.check('while the pointer is over it the system tooltip is taken off', !row.hasAttribute('title'));
await t.sleep(700);
await t.check('a row whose text equals its title gets no label', !tip() || tip().hidden);
out(row);
await t.equal('the title is put back when the pointer leaves', row.getAttribute('title'), 'Gadgets');
sideBtn.click();
await t.until(() => html.classList.contains('fr-tucked'), 'the menu tucked');
over(row);
await t.until(() => tip() && !tip().hidden, 'the label of a tucked row');
await t.equal('the same row in a tucked menu gets its label', tip().textContent, 'Gadgets');
const rr = row.getBoundingClientRect(), tr = tip().getBoundingClientRect();
await t.check('it sits right of the row', Math.round(tr.left - rr.right) === 10, { row: rr.right, tip: tr.left });
await t.shot('frame/label');
out(row);
await t.check('and goes when the pointer leaves', tip().hidden);
sideBtn.click();
await t.until(async () => (await saved()) === false, 'sideHidden saved as false again');
