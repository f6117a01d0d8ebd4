// The pages are worded for a Mac; on Windows the page shows Windows words,
// also in text added later, and never rewrites the person's own words.
const theme = () => document.querySelector('[data-theme-btn="system"]');
await t.until(() => theme() && theme().textContent === 'Match my system', 'the appearance switch in Windows words');
await t.equal('the appearance switch matches the system', theme().textContent, 'Match my system');
await t.equal('the folder button names File Explorer',
              document.querySelector('#show-gadgets-folder').textContent, 'Show in File Explorer');

const theirs = document.createElement('p');
theirs.setAttribute('data-raw', '');
theirs.textContent = 'Finder';
const ours = document.createElement('p');
ours.textContent = 'Show in Finder';
document.body.append(theirs, ours);
await t.until(() => ours.textContent === 'Show in File Explorer', 'text added later in Windows words');
await t.sleep(200);
await t.equal('text added later is reworded', ours.textContent, 'Show in File Explorer');
await t.equal('the person\'s own words stay', theirs.textContent, 'Finder');
theirs.remove();
ours.remove();

// The rewrite itself: phrases in order, whole words only, the key symbols,
// and a second pass that changes nothing.
const says = [
  ['Move to Trash', 'Move to Recycle Bin'],
  ['It goes to your Mac\u2019s Trash.', 'It goes to the Recycle Bin.'],
  ['Empty the Trash now', 'Empty the Recycle Bin now'],
  ['Drag it into a chat, an email or a Finder folder.', 'Drag it into a chat, an email or a folder.'],
  ['Open System Settings \u2192 Privacy', 'Open Settings \u2192 Privacy & security'],
  ['Keep this Mac awake, the Mac said to your Mac.', 'Keep this computer awake, the computer said to your computer.'],
  ['Finders and Macintosh stay', 'Finders and Macintosh stay'],
  ['\u2318N new, \u21e7\u2318Return, \u2303\u2325\u21e7Delete, \u2318Esc, \u23187', 'Ctrl+N new, Ctrl+Shift+Return, Ctrl+Alt+Shift+Delete, Ctrl+Esc, Ctrl+7'],
];
await t.equal('say rewrites Mac words and keys', says.map(([from]) => AppPlatform.say(from)), says.map(([, to]) => to));
await t.equal('a second rewrite changes nothing',
              says.map(([, to]) => AppPlatform.say(to)), says.map(([, to]) => to));

const tip = document.createElement('button');
tip.title = 'Show in Finder';
const rawTip = document.createElement('span');
rawTip.setAttribute('data-raw', '');
rawTip.innerHTML = '<button title="Finder">Finder</button>';
document.body.append(tip, rawTip);
await t.until(() => tip.title === 'Show in File Explorer', 'a title in Windows words');
await t.sleep(200);
await t.equal('attributes inside the person\'s words stay', rawTip.firstChild.title, 'Finder');
tip.remove();
rawTip.remove();
