// The updates page script's texts, read on their own (no page, no bridge).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const source = readFileSync(new URL('../page/qf-updates.js', import.meta.url), 'utf8');
const module = { exports: null };
new Function('boot', 'bridge', 'module', source)(undefined, undefined, module);
const t = module.exports;

const base = {
  on: true, current: '0.3.0', platform: 'win32', phase: 'idle', version: '', percent: 0, notes: null,
  checkedAt: null, error: '', why: '', busy: '', app: 'Partwise', host: 'updates.example.com',
};
const state = (more) => Object.assign({}, base, more);

test('every value is escaped', () => {
  assert.equal(t.esc(`<a href="x" onclick='y'>&</a>`), '&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  const s = state({ phase: 'available', app: '<img src=x>', version: '"1"' });
  const html = t.noticeHtml(t.noticeParts(s));
  assert.ok(!html.includes('<img'));
  assert.ok(html.includes('&lt;img src=x&gt; &quot;1&quot; is out'));
});

test('the notice shows the first case that fits', () => {
  const cases = [
    [{ on: null }, 'Tell me when there’s an update?', ['yes', 'no']],
    [{ phase: 'ready', version: '0.4.0', notes: { title: 'T' } }, 'Update ready · 0.4.0', ['install', 'notes']],
    [{ phase: 'installing', version: '0.4.0' }, 'Update ready · 0.4.0', ['install']],
    [{ phase: 'available', version: '0.4.0', why: 'platform' }, 'Partwise 0.4.0 is out', ['get']],
    [{ phase: 'error', error: 'install', version: '0.4.0' }, 'Update 0.4.0', ['get']],
    [{ phase: 'error', error: 'offline' }, null, []],
    [{ phase: 'latest' }, null, []],
    [{ phase: 'idle', on: false }, null, []],
  ];
  for (const [more, title, actions] of cases) {
    const parts = t.noticeParts(state(more));
    if (!title) {
      assert.equal(parts, null, JSON.stringify(more));
      continue;
    }
    assert.ok(parts.title.includes(title), parts.title);
    assert.deepEqual([...parts.buttons.matchAll(/data-upd="(\w+)"/g)].map((m) => m[1]), actions);
  }
  assert.equal(t.noticeParts(state({ phase: 'available', version: '0.4.0', why: 'platform' })).text, '');
  const installing = t.noticeParts(state({ phase: 'installing' })).buttons;
  assert.match(installing, /data-upd="install" disabled>Restarting…</);
});

test('the error sentences say what happened and whether it tries again', () => {
  assert.equal(t.errorSentence(state({ error: 'download' })), 'The download stopped. Partwise will try again later.');
  assert.equal(t.errorSentence(state({ error: 'download', on: false })), 'The download stopped. Try again later.');
  assert.equal(t.errorSentence(state({ error: 'checksum' })),
               'The download didn’t match, so Partwise deleted it. Partwise will try again later.');
  assert.equal(t.errorSentence(state({ error: 'nofeed', on: false })), 'Couldn’t check right now. Try again later.');
  assert.equal(t.errorSentence(state({ error: 'offline' })), 'Couldn’t check. Are you online?');
});

test('the status line follows the phase', () => {
  const now = new Date('2026-12-26T15:00:00');
  const cases = [
    [{ phase: 'checking' }, false, 'Checking…'],
    [{ phase: 'downloading', version: '0.4.0', percent: 42 }, false, 'Downloading Partwise 0.4.0… 42%'],
    [{ phase: 'downloading', version: '0.4.0', percent: undefined }, false, 'Downloading Partwise 0.4.0… 0%'],
    [{ phase: 'ready', version: '0.4.0' }, false, 'Partwise 0.4.0 is ready. It installs when you restart.'],
    [{ phase: 'ready', version: '0.4.0', busy: 'A guide is printing.' }, false, 'A guide is printing. Finish that, then restart.'],
    [{ phase: 'available', version: '0.4.0', why: 'dev' }, false,
     'Partwise 0.4.0 is out. This copy runs from source, so get it from the website.'],
    [{ phase: 'available', version: '0.4.0', why: 'platform' }, false, 'Partwise 0.4.0 is out.'],
    [{ phase: 'latest', on: false }, false, ''],
    [{ phase: 'latest', on: false }, true, 'You have the newest version.'],
    [{ phase: 'idle' }, true, ''],
  ];
  for (const [more, byHand, want] of cases) assert.equal(t.statusLine(state(more), byHand, now), want, JSON.stringify(more));
  const checked = t.statusLine(state({ phase: 'latest', checkedAt: new Date('2026-12-26T14:05:00').toISOString() }), false, now);
  assert.match(checked, /^You have the newest version\. Checked \d{1,2}:05\s?[AP]M\.$/);
  assert.match(t.whenText(new Date('2026-12-20T09:30:00').toISOString(), now), /^Dec 20, 9:30\s?AM$/);
});

test('the card disables Check now while something runs', () => {
  for (const phase of ['checking', 'downloading', 'installing'])
    assert.match(t.cardHtml(state({ phase }), false), /data-upd="check" disabled/);
  assert.doesNotMatch(t.cardHtml(state({ phase: 'latest' }), false), /data-upd="check" disabled/);
  assert.match(t.cardHtml(state({ phase: 'error', error: 'move' }), false), /data-upd="get"/);
});

test('What’s new shows only the tabs that have items', () => {
  assert.deepEqual(t.newsTabs({ highlights: [], also: [], fixes: ['x'] }), ['bugs']);
  assert.deepEqual(t.newsTabs({ highlights: [{ title: 'a' }], also: [], fixes: ['x'] }), ['features', 'bugs']);
  const empty = t.newsHtml({ version: '0.4.0', title: 'T', highlights: [], also: [], fixes: [] }, 'Partwise', 'features');
  assert.match(empty, /role="tablist" aria-label="What changed" hidden/);
  assert.match(empty, /role="tabpanel" hidden/);
});
