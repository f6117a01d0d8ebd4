// Build guides from the print page: saved into Guides with page numbers in
// the footer, listed, copied and removed; one made to open goes to the cache
// folder and, in a self-test, is not opened.
const g = window.app.gadgets;
const root = await t.folder();
const [tracker] = (await g.list()).list;

const saved = await g.paper(tracker.id, 'save');
await t.check('the guide is named by the minute and the gadget',
              /^\d{8}-\d{4} Motion tracker guide\.pdf$/.test(saved.name), saved);
await t.equal('the guide lands in Guides', saved.path, root + '/documents/Guides/' + saved.name);
await t.equal('the print window is asked for Letter paper with half-inch margins', await t.printed(),
              [{ window: 'print-1', paper: [8.5, 11], landscape: false, margins: [0.5, 0.5, 0.5, 0.5], background: true }]);
await t.check('the print window is closed afterwards',
              !Object.keys(await t.windows()).some((label) => label.startsWith('print-')), await t.windows());

const again = await g.paper(tracker.id, 'save');
await t.equal('a second guide of the same minute gets the next number', again.name,
              saved.name.replace(/\.pdf$/, '-2.pdf'));

const listed = (await g.guides()).list;
// Same minute: by name, byte by byte, greatest first ("." sorts after "-").
await t.equal('both guides are listed, by name within the minute', listed.map((e) => [e.name, e.title]),
              [[saved.name, 'Motion tracker guide'], [again.name, 'Motion tracker guide-2']]);
await t.check('a listed guide has its size', listed.every((e) => e.size > 1000), listed);

const opened = await g.paper(tracker.id, 'open');
await t.equal('a guide to open goes to the cache folder', opened.path, root + '/cache/Guides/' + saved.name);
await t.equal('in a self-test nothing is opened', await t.opened(), []);

await t.equal('a cancelled copy says so', await g.guide(saved.name, 'copy'), { canceled: true, ok: true });

await t.equal('removing a guide answers ok', await g.guide(again.name, 'remove'), { ok: true });
await t.equal('the removed guide is no longer listed', (await g.guides()).list.map((e) => e.name), [saved.name]);
await t.equal('a name with a folder part is refused', await g.guide('../' + saved.name, 'open'),
              { ok: false, error: 'That guide isn\'t there any more.' });
