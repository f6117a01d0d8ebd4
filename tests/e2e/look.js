// Pictures of the home view in light and dark, at the first size and at the
// smallest, and the frame's light/dark button: it saves the theme and the
// page turns dark. A moving radar screen is drawn only while it is in sight.
await t.until(() => document.querySelector('#about-version').textContent.startsWith('Version 0'), 'the page to start');
await t.until(() => document.documentElement.classList.contains('fr-ready'), 'the frame to start');

const radar = document.createElement('canvas');
radar.style.cssText = 'position:fixed;left:300px;top:200px;width:300px;height:190px;z-index:40';
document.body.appendChild(radar);
Scope.start(radar);
await t.until(() => Scope.frames(radar) > 5, 'the radar to move');
radar.style.top = '-2000px';
await t.sleep(300);
const outOfSight = Scope.frames(radar);
await t.sleep(400);
await t.equal('a screen out of sight is not drawn', Scope.frames(radar), outOfSight);
radar.style.top = '200px';
await t.until(() => Scope.frames(radar) > outOfSight + 3, 'the radar to move again in sight');
radar.remove();
// With no other screen on the page the loop stops once this one left it.
if (!document.querySelector('canvas.radar-screen')) await t.until(() => !Scope.running(), 'the loop to stop');

const bg = () => getComputedStyle(document.body).backgroundColor;
await t.equal('the window background is the light one', bg(), 'rgb(232, 239, 242)');

const themeBtn = document.querySelector('.fr-theme');
await t.equal('the light/dark button names the other set', themeBtn.getAttribute('aria-label'), 'Dark mode');

for (const [w, h] of [[1240, 800], [680, 560]]) {
  await t.size(w, h);
  await t.until(() => window.innerWidth === w, 'the window at ' + w);
  await t.sleep(500);
  await t.shot('look/home-light-' + w);
}

t.listen('settings:changed');
themeBtn.click();
await t.until(() => t.heard('settings:changed').length > 0, 'the theme saved');
await t.equal('the flip saves the dark theme', (await t.call('settings:get')).theme, 'dark');
await t.until(() => matchMedia('(prefers-color-scheme: dark)').matches, 'the page to see the dark set');
await t.until(() => bg() === 'rgb(17, 17, 17)', 'the dark window background', 3000);
await t.equal('the page turns dark', bg(), 'rgb(17, 17, 17)');
await t.equal('the button names the light set now', themeBtn.getAttribute('aria-label'), 'Light mode');
const ink = getComputedStyle(document.querySelector('#new-gadget')).color;
await t.equal('text on the accent stays dark in the dark set', ink, 'rgb(21, 28, 4)');

for (const [w, h] of [[1240, 800], [680, 560]]) {
  await t.size(w, h);
  await t.until(() => window.innerWidth === w, 'the window at ' + w);
  await t.sleep(700);
  await t.shot('look/home-dark-' + w);
}
