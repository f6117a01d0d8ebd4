// The gadgets channels from the main window's bridge, through the real
// transport to the real store: the seeded build, a new gadget from a video
// link, the prompt on the clipboard, a pasted answer, save, copy, remove and
// the shopping list.
const g = window.app.gadgets;

const first = await g.list();
await t.equal('the first start lists the ready-made build alone',
              first.list.map((c) => [c.name, c.parts > 0, c.waiting]), [['Motion tracker', true, false]]);
await t.equal('a list answer ends with ok', Object.keys(first).slice(-1), ['ok']);

const made = await g.new({ video: 'https://youtu.be/dQw4w9WgXcQ?si=share', want: 'Smaller', name: '' });
await t.equal('a YouTube link is kept in its canonical form', made.gadget.video,
              { url: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ', title: '' });
await t.equal('offline, the new gadget says its title could not be read', made.note,
              "The video's title could not be read. The gadget is made without it.");
await t.check('the lookup never went online', (await t.log()).includes("[video] the self-test doesn't go online"));
await t.equal('the new gadget keeps what the person wants different', made.gadget.want, 'Smaller');
await t.equal('the answer keys come in order, ok last', Object.keys(made), ['gadget', 'note', 'ok']);

const refused = await g.new({ video: 'http://example.com/clip' });
await t.equal('an http link of another site is refused', refused,
              { ok: false, error: 'That isn\'t a link to a video. Copy the link from YouTube or TikTok and paste it again.' });

const id = made.gadget.id;
const prompt = await g.prompt(id);
await t.check('the prompt names the video', prompt.text.includes('The video: https://www.youtube.com/watch?v=dQw4w9WgXcQ\n'));
await t.equal('the prompt was copied', prompt.copied, true);
await t.equal('the prompt is what the clipboard holds', await t.clipboard(), { text: prompt.text });

const reply = [
  'Sure! Here is the parts list you asked for.',
  '',
  '```json',
  JSON.stringify({
    name: 'Desk radar', about: 'Sees who is near the desk.', time: 'About 1 hour', battery: '',
    parts: [
      { name: 'Radar board', model: 'RB-1', group: 'sensor', qty: 1, price: 9.5, shop: 'Parts Place',
        url: 'https://parts.example.com/rb-1' },
      { name: 'Screwdriver', model: '', group: 'tools', qty: 1, price: null },
      { name: 'Battery', model: 'B-2', group: 'power', qty: 2, price: 3 },
    ],
    steps: [{ text: 'Plug the board in.', parts: ['Radar board'] }],
  }, null, 2),
  '```',
  '',
  'Let me know if you want a case for it {"as": "a bonus"}.',
].join('\n');
const answered = await g.answer(id, reply);
await t.equal('the chatty answer adds its three parts', answered.added, 3);
await t.equal('the typed-less gadget takes the answer\'s name', answered.gadget.name, 'Desk radar');
await t.equal('the answer\'s keys come in order', Object.keys(answered), ['gadget', 'added', 'ok']);

const prompted = await g.answer(id, prompt.text);
await t.equal('pasting the prompt itself is told apart', prompted.error,
              'That is the prompt, not the answer. Give it to your AI, then paste what it answers.');

const record = answered.gadget;
record.parts[0].state = 'have';
record.parts[1].state = 'have';
record.name = 'Desk radar two';
const saved = await g.save(record);
await t.equal('a save keeps the part state and the new name',
              [saved.gadget.parts[0].state, saved.gadget.name], ['have', 'Desk radar two']);
await t.equal('the saved gadget opens as saved', (await g.open(id)).gadget.name, 'Desk radar two');

const shopping = await g.shopping();
const need = [];
for (const card of (await g.list()).list) {
  const full = (await g.open(card.id)).gadget;
  for (const part of full.parts) if (part.state === 'need') need.push([full.id, part.id]);
}
await t.equal('the shopping rows are the parts still needed, gadget by gadget',
              shopping.list.map((row) => [row.gadget.id, row.part.id]), need);

const copied = await g.copy(id, { name: '  ', material: 'carbon' });
await t.equal('a copy with a blank name is a new gadget', copied.gadget.name, 'New gadget');
await t.equal('a copy starts over on the parts to buy and keeps its tools', copied.gadget.parts.map((p) => p.state),
              ['need', 'have', 'need']);

await t.equal('remove answers ok', await g.remove(copied.gadget.id), { ok: true });
await t.equal('the removed gadget is gone', (await g.open(copied.gadget.id)).error, 'That gadget isn\'t there any more.');
await t.equal('a missing id is asked for', await g.open(''), { ok: false, error: 'Which gadget?' });
const names = (await g.list()).list.map((c) => c.name).sort();
await t.equal('the list holds the build and the answered gadget', names, ['Desk radar two', 'Motion tracker']);

// Every channel the bridge offers is answered by the gadgets module itself:
// its answers always say "ok", where a channel nobody owns would throw.
const unowned = [];
for (const [name, fn] of Object.entries(g)) {
  try {
    const answer = await fn();
    if (!answer || typeof answer.ok !== 'boolean') unowned.push([name, answer]);
  } catch (err) {
    unowned.push([name, err.message]);
  }
}
await t.equal('every bridge channel has its answer from the gadgets module', unowned, []);
await t.equal('the bridge offers all seventeen', Object.keys(g).length, 17);
