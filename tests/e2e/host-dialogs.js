// In a self-test the host's file windows, style members, tray and power
// words are answered by the test doubles: queued answers come back in order,
// every file window is written down with its window and options, and no
// dialog shows.
const folder = await t.folder();
const save = folder + '/guides/Desk lamp.pdf';

await t.equal('with nothing queued a save window answers none', await t.hostSaveFile({ title: 'Save a copy' }), null);
await t.saveFile(save);
await t.saveFile(null);
const options = { title: 'Save a copy', start: folder + '/Desk lamp.pdf', button: 'Keep',
                  kinds: [{ name: 'PDF', endings: ['.pdf'] }, { name: 'Any', endings: [] }] };
await t.equal('a queued save answer is the awaiting call\'s answer', await t.hostSaveFile(options), save);
await t.equal('a queued cancel answers none', await t.hostSaveFile(options), null);

await t.chooseFiles([folder + '/a.jpg', folder + '/b.jpg']);
await t.equal('queued files come back in order', await t.hostChooseFiles({ title: 'Pictures' }),
              [folder + '/a.jpg', folder + '/b.jpg']);
await t.equal('with nothing queued the file chooser answers an empty list',
              await t.hostChooseFiles({ title: 'Pictures' }), []);

const windows = await t.fileWindows();
await t.equal('every file window is written down, in order', windows.map((w) => [w.window, w.title]),
              [['main', 'Save a copy'], ['main', 'Save a copy'], ['main', 'Save a copy'],
               ['main', 'Pictures'], ['main', 'Pictures']]);
await t.equal('the options are kept as the page gave them (the dot of an ending too)', windows[1],
              { window: 'main', title: 'Save a copy', start: folder + '/Desk lamp.pdf', button: 'Keep',
                kinds: [{ name: 'PDF', endings: ['.pdf'] }, { name: 'Any', endings: [] }] });

const main = (await t.windows()).main;
await t.equal('the main window reports its style members',
              [main.protected, main.level, main.panel, main.keys, main.through], [false, 0, false, true, false]);
await t.equal('without a tray icon a self-test gets the fixed tray place', await t.tray(),
              { x: 1200, y: 0, width: 30, height: 33 });

await t.equal('a power word reaches the modules', await t.simulatePower('lock'), ['lock']);
let refused = null;
try {
  await t.simulatePower('Lock');
} catch (err) {
  refused = err.message;
}
await t.equal('power words are exact', refused, 'There\'s no power word Lock.');

await t.equal('keep-awake for real answers and changes no record', await t.keepAwakeForReal(true), null);
await t.keepAwakeForReal(false);
await t.equal('keep-awake records only what the app asked', await t.awake(), { now: false, changes: [] });
