// The gadget page draws every tab from the record it is given: with content
// from a full record, with each tab's empty state from a bare one, in light
// and in dark. Nothing here needs a channel: the records are shown directly.
await t.until(() => window.Gadget && document.querySelector('#about-version').textContent.startsWith('Version'),
              'the page to start');

const part = (name, group, more = {}) => Object.assign({
  id: name, name, model: '', what: '', group, qty: 1, price: null, shop: '', url: '', seen: '',
  size: null, place: null, optional: false, maybe: false, state: 'need', note: '', mine: false,
}, more);
const full = {
  id: 'full', name: 'Desk radar <b>', about: 'A small radar for the desk.', time: 'About 2 hours', battery: 'About 9 hours',
  video: { url: 'https://www.youtube.com/watch?v=abc', title: 'Radar' }, look: null, material: 'print', cover: null,
  parts: [
    part('OLED display', 'brain', { price: 12.5, size: [40, 30, 4], place: [10, 10, 0], url: 'https://www.screens.example.com/oled', seen: '2026-11-14' }),
    part('Board', 'brain', { price: 9, size: [50, 30, 8], place: [5, 5, 6], shop: 'Maker Parts' }),
    part('Battery', 'power', { price: 2.5, qty: 3, size: [60, 35, 10], place: [0, 2, 16], seen: '2026-11-14' }),
    part('Fan', 'hardware', { optional: true, maybe: true, price: 4 }),
    part('Knob', 'hardware'),
    part('Screen protector film', 'hardware', { optional: true, state: 'skip' }),
    part('Soldering iron', 'tools', { state: 'skip', price: 25 }),
  ],
  case: {
    note: 'Print it in PETG.',
    pieces: [
      { name: 'Front', what: 'The bezel', size: [70, 45, 2], place: [-5, -3, -3], plastic: false },
      { name: 'Back', what: 'The shell', size: [230, 100, 40], place: [-5, -3, 28], plastic: true },
      { name: 'Foot', what: 'A stand', size: null, place: null, plastic: false },
    ],
    printer: { name: 'Bench printer', bed: [220, 220, 250] },
    shops: [{ name: 'Print shop', what: 'Prints it for you', url: 'https://prints.example.com', for: 'print' },
            { name: 'Carbon shop', what: 'Cuts plates', url: 'https://carbon.example.com', for: 'carbon' }],
    tips: [{ title: 'Print face down', body: 'The face stays smooth.', url: 'https://www.tips.example.com/a', for: '' }],
  },
  wires: [
    { from: { part: 'Battery', pin: '+' }, to: { part: 'Board', pin: '5V' }, color: 'red', note: 'Power in.' },
    { from: { part: 'OLED display', pin: 'SDA' }, to: { part: 'Board', pin: 'GPIO 8' }, color: '', note: '' },
  ],
  steps: [
    { text: 'Print the case.', parts: [], done: true },
    { text: 'Fit the board and the display.', parts: ['Board', 'OLED display'], done: false },
    { text: 'Wire the battery.', parts: ['Battery'], done: false },
  ],
  facts: [{ title: 'It runs all day', body: 'The battery lasts about nine hours.', url: 'https://facts.example.org/1' }],
  worth: {
    prices: [{ for: 'print', low: 80.5, high: 150 }],
    why: 'Similar radars sell for more.',
    like: [{ name: 'Shop radar', what: 'A finished one', price: 149, url: 'https://radar.example.com', seen: '2026-11-14' }],
    before: [{ title: 'Radio rules', body: 'A radio must meet the rules.', url: 'https://rules.example.gov' }],
  },
};
const bare = {
  id: 'bare', name: 'Bare gadget', about: '', time: '', battery: '', video: null, look: null, material: 'print', cover: null,
  parts: [part('Loose part', 'hardware')], case: null, wires: [], steps: [], facts: [], worth: null,
};

const body = () => document.querySelector('#gadget-body');
const text = (sel) => [...body().querySelectorAll(sel)].map((el) => el.textContent.trim());
const tabs = ['parts', 'diagram', 'wiring', 'steps', 'case', 'facts'];

Gadget.show(full);
await t.equal('the gadget view opens on the Parts tab', [view, Gadget.tab], ['gadget', 'parts']);
await t.equal('the sections in order, with the jump bar', text('.g-sec > h2'), ['What you need', 'Tools', 'You might need', 'You could add']);
await t.equal('the quantity at its price and the seen date', text('[data-row="2"] .p-price > *'), ['$7.50', '3 × $2.50, seen Nov 14']);
await t.equal('the shop button names the host without www.', text('[data-row="0"] .p-shop'), ['screens.example.com']);
await t.equal('the top card\'s money lines',
              [...document.querySelectorAll('.g-money, .g-whole')].map((el) => el.textContent.trim()),
              ['$33.00 left to buy, plus 1 without a price',
               'You have 0 of 5 parts. The whole build: $33.00, before shipping and tax.']);
await t.check('record texts are escaped', document.querySelector('.g-name').textContent === 'Desk radar <b>' &&
              !document.querySelector('.g-name b'));

const want = {
  diagram: () => body().querySelectorAll('svg.dg').length === 2 && body().querySelectorAll('.dg-legend-row').length === 8,
  wiring: () => !!body().querySelector('.g-wiring svg') && text('.wire-row').length === 2,
  steps: () => text('.g-step-text').length === 3 && body().querySelectorAll('.g-step-pic svg').length === 2,
  case: () => text('.g-piece-side').join('|') ===
    '70 × 45 × 2 mmFits the Bench printer|230 × 100 × 40 mmFits the Bench printer|No size yet',
  facts: () => !!body().querySelector('#g-resale') && text('.g-range')[0] === '$80.50 to $150',
};
for (const name of tabs.slice(1)) {
  await t.check('Gadget.pick opens ' + name, Gadget.pick(name));
  await t.check('the ' + name + ' tab shows its content', want[name](), body().innerText.slice(0, 400));
  await t.check('the top card shows only the name on ' + name, document.querySelector('.g-top').classList.contains('title-only'));
}

// The tab strip in the top bar never runs under the light/dark button or the
// side-menu button, and the light/dark button keeps clear of the room at the
// bar's right end where the host draws its own buttons on Windows.
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
const box = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
async function barClear(what) {
  const strip = box('#tabs'), theme = box('.fr-theme'), side = box('#fr-side-btn'), bar = box('#topbar');
  const room = document.documentElement.classList.contains('win') ? 76 : 0;
  await t.check('the tabs are clear of the bar\'s buttons, ' + what,
                apart(strip, theme) && apart(strip, side) && strip.right <= theme.left && theme.right <= bar.right - room,
                { strip, theme, side, bar, steps: document.querySelector('#topbar').className });
}

// Each tab at its top and scrolled to its end, where the guide buttons are.
async function pictures(theme) {
  const main = document.querySelector('#main');
  for (const name of tabs) {
    Gadget.pick(name);
    await t.sleep(120);
    if (name === 'parts') await barClear(theme + ' at ' + window.innerWidth);
    await t.shot('gadget/' + theme + '-' + name);
    if (main.scrollHeight > main.clientHeight + 40) {
      main.scrollTop = main.scrollHeight;
      await t.sleep(120);
      await t.shot('gadget/' + theme + '-' + name + '-end');
    }
  }
}
await pictures('light');

// The smallest window: rows and steps fold under each other, and the tabs
// still fit between the bar's buttons.
async function small(theme) {
  await t.size(680, 560);
  await t.until(() => window.innerWidth === 680, 'the window at 680');
  await t.sleep(300);
  await barClear(theme + ' at 680');
  for (const name of ['parts', 'steps', 'case']) {
    Gadget.pick(name);
    await t.sleep(120);
    await t.shot('gadget/' + (theme === 'light' ? '' : theme + '-') + 'small-' + name);
  }
  await t.size(1240, 800);
  await t.until(() => window.innerWidth === 1240, 'the window at 1240');
  await t.sleep(300);
}
await small('light');

Gadget.show(bare);
const empties = {
  diagram: 'No diagram yet', wiring: 'No wiring yet', steps: 'No steps yet', case: 'No case yet', facts: 'Nothing here yet',
};
for (const [name, heading] of Object.entries(empties)) {
  Gadget.pick(name);
  await t.equal('an empty ' + name + ' tab says so', text('.g-empty h2'), [heading]);
}
await t.shot('gadget/light-empty-case');

// Without a parts list the page shows the two steps, and no tab opens.
const waiting = Object.assign({}, bare, { id: 'waiting', name: 'Waiting gadget', parts: [] });
Gadget.show(waiting);
await t.equal('a gadget without parts shows the two steps',
              [...document.querySelectorAll('.g-two h2')].map((h) => h.textContent),
              ['Copy the prompt and paste it into your AI', 'Paste its answer here']);
await t.equal('its tabs are hidden and no tab key opens one',
              [document.querySelector('#tabs').hidden, ...tabs.map((name) => Gadget.pick(name))],
              [true, false, false, false, false, false, false]);
await t.shot('gadget/light-waiting');

await t.call('settings:set', { theme: 'dark' });
await t.until(() => matchMedia('(prefers-color-scheme: dark)').matches, 'the page to turn dark');
await t.sleep(500);
Gadget.show(waiting);
await t.shot('gadget/dark-waiting');
Gadget.show(bare);
Gadget.pick('case');
await t.shot('gadget/dark-empty-case');
Gadget.show(full);
await pictures('dark');
await small('dark');
await t.call('settings:set', { theme: 'light' });
