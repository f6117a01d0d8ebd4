// The print page is always light: the seeded gadget drawn in a print window
// looks the same with the app in the dark set as in the light one, in its
// colours here and pixel for pixel in its two pictures (print-look.after).
// A cover picture that can't be decoded is left out.
await t.until(() => document.documentElement.classList.contains('fr-ready'), 'the frame to start');
await t.until(async () => (await t.call('gadgets:list')).list.length > 0, 'the seeded gadget');
const seeded = (await t.call('gadgets:open', (await t.call('gadgets:list')).list[0].id)).gadget;
await t.call('settings:set', { theme: 'light' });

await t.open('print-look', { bounds: { x: 0, y: 0, width: 816, height: 1056 } });
await t.until(async () => (await t.eval('print-look', 'typeof Guide')) === 'object', 'the print page');
// With no guide asked for, the window draws nothing by itself.
await t.equal('a print window no guide asked for draws an empty sheet',
              await t.eval('print-look', "document.getElementById('sheet').children.length"), 0);
const count = await t.eval('print-look', 'Guide.draw(' + JSON.stringify(seeded) + ')');
await t.check('the sheet is drawn', count > 100, count);
await t.equal('the page is titled with the gadget', await t.eval('print-look', 'document.title'), seeded.name);

const look = () => t.eval('print-look', "[matchMedia('(prefers-color-scheme: dark)').matches]" +
  ".concat([document.body, document.querySelector('h1'), document.querySelector('.p-note'), document.querySelector('a')," +
  " document.querySelector('.p-box')].map((el) => { const s = getComputedStyle(el); return s.color + ' on ' + s.backgroundColor; }))");
const light = await look();
await t.equal('the light sheet: dark text on white, blue links', light.slice(1, 4),
              ['rgb(20, 25, 28) on rgb(255, 255, 255)', 'rgb(20, 25, 28) on rgba(0, 0, 0, 0)', 'rgb(76, 88, 95) on rgba(0, 0, 0, 0)']);
await t.sleep(300);
await t.shot('print-look/light', 'print-look');

await t.call('settings:set', { theme: 'dark' });
await t.until(async () => (await look())[0] === true, 'the print window in the dark set');
await t.sleep(600);
await t.equal('in the dark set every colour stays as in the light one', (await look()).slice(1), light.slice(1));
await t.shot('print-look/dark', 'print-look');

// A cover that can't be decoded is left out; the rest still prints.
await t.expectError("IMG didn't load: data:image/png;base64,AAAA");
const broken = { name: 'No drawing', about: 'Only a cover', parts: [], cover: 'data:image/png;base64,AAAA' };
await t.eval('print-look', 'Guide.draw(' + JSON.stringify(broken) + ')');
await t.equal('a broken cover is dropped and the head stays', await t.eval('print-look',
  "Guide.settle().then((n) => [n > 0, document.querySelectorAll('#sheet img').length, document.querySelector('h1').textContent])"),
              [true, 0, 'No drawing']);
await t.close('print-look');
await t.call('settings:set', { theme: 'light' });
