// gtk-setting: gtk-enable-animations=false
// Under reduced motion a radar screen is drawn once, still, with the sweep
// near its outer ring, and the frame loop stops.
await t.until(() => document.documentElement.classList.contains('fr-ready'), 'the frame to start');
await t.check('the page sees reduced motion', matchMedia('(prefers-reduced-motion: reduce)').matches);

const canvas = document.createElement('canvas');
canvas.style.cssText = 'position:fixed;left:300px;top:100px;width:400px;height:250px;z-index:40';
document.body.appendChild(canvas);
Scope.start(canvas);
await t.until(() => Scope.frames(canvas) >= 1, 'the first frame');
await t.sleep(600);
await t.equal('one still frame, and the loop stops', [Scope.frames(canvas), Scope.running()], [1, false]);

// The sweep is drawn at 0.97 of the reach: bright there, dark just inside.
const w = 400, h = 250, ratio = canvas.width / w;
const R = Math.min(h * 0.8, w * 0.41) / Math.sin(Math.PI / 3);
const sx = w * 0.45, sy = h * 0.92, a = (20 * Math.PI) / 180;
const light = (r) => {
  const x = Math.round((sx + Math.sin(a) * r) * ratio), y = Math.round((sy - Math.cos(a) * r) * ratio);
  const [red, green, blue] = canvas.getContext('2d').getImageData(x, y, 1, 1).data;
  return red + green + blue;
};
const sweep = light(R * 0.97), inside = light(R * 0.9);
await t.check('the sweep stands near the outer ring', sweep > inside + 150, { sweep, inside });
await t.shot('radar/still');

// A change of view wakes the loop, which draws the screen again, still, and
// stops again.
setView('settings');
setView('home');
await t.until(() => Scope.frames(canvas) >= 2 && !Scope.running(), 'a still frame after the wake-up');
const woken = Scope.frames(canvas);
await t.sleep(400);
await t.equal('the loop stays stopped', [Scope.frames(canvas), Scope.running()], [woken, false]);
canvas.remove();
