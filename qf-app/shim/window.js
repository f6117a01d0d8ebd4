// Window behaviour every page gets: the page's drag areas move the window,
// the host's frame buttons and window.close reach the host, the browser's
// own menu stays away, and media the browser won't start alone is retried
// once the host says so.
const send = (channel, args) => bridge.call(channel, args, { wait: false }).catch(() => {});

window.addEventListener('mousedown', (e) => {
  if (e.button !== 0) return;
  let el = e.target;
  if (el && !(el instanceof Element)) el = el.parentElement;
  if (!el) return;
  const region = getComputedStyle(el).getPropertyValue('--app-region').trim();
  if (region !== 'drag') return;
  send(e.detail === 2 ? '$titlebar' : '$drag', []);
});

window.addEventListener('qf-button', (e) => send('$button', [e.detail]));

window.close = function () {
  send('$close', []);
};

window.addEventListener('contextmenu', (e) => e.preventDefault(), true);

const play = HTMLMediaElement.prototype.play;
let nextPlay = 1;
HTMLMediaElement.prototype.play = function () {
  const media = this;
  const started = play.call(media);
  if (!started || typeof started.catch !== 'function') return started;
  return started.catch((err) => {
    if (!err || err.name !== 'NotAllowedError') throw err;
    const id = nextPlay++;
    return new Promise((resolve, reject) => {
      bridge.plays.set(id, () => {
        bridge.plays.delete(id);
        play.call(media).then(resolve, reject);
      });
      send('$play', [id]);
    });
  });
};

document.addEventListener('canplay', (e) => {
  const media = e.target;
  if (media instanceof HTMLMediaElement && media.autoplay && media.paused) {
    play.call(media).catch(() => {});
  }
}, true);