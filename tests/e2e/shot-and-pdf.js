// A picture of the main window and a PDF of its page, both kept in the
// self-test root; the print is written down and really made.
const root = await t.folder();
const shot = await t.shot('home/start');
await t.check('the picture is kept under the root\'s shots folder',
              typeof shot === 'string' && shot.startsWith(root + '/shots/') && shot.endsWith('.png'), shot);

let missing = null;
try {
  await t.shot('nothing', 'no-such-window');
} catch (err) {
  missing = err.message;
}
await t.equal('a picture of a missing window is refused', missing, 'There\'s no window called no-such-window.');

const pdf = await t.makePdf({ margins: [1, 0.5, 1, 0.5], footer: { right: 'Page {page} of {pages}' } },
                            'main', 'home/page');
await t.check('the PDF has pages and text', pdf.head === '%PDF-' && pdf.pages >= 1 && pdf.shows > 0, pdf);
const numbers = Array.from({ length: pdf.pages }, (_, i) => `(Page ${i + 1} of ${pdf.pages}) Tj`);
await t.check('every page carries its number, readable in the file',
              numbers.every((line) => pdf.stamped.split(/ (?=\()/).includes(line)), pdf.stamped);
const plain = await t.makePdf({ margins: [1, 0.5, 1, 0.5] });
await t.equal('the footer adds one text to every page', [pdf.pages, pdf.shows - plain.shows], [plain.pages, plain.pages]);

const printed = await t.printed();
await t.equal('the print is written down with its options', printed,
              [0, 1].map(() => ({ window: 'main', paper: [8.5, 11], landscape: false, margins: [1, 0.5, 1, 0.5],
                                  background: true })));
