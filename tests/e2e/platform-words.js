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
