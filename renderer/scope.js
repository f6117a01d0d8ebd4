// The radar screen: a moving preview of what the finished radar gadget
// shows, with three made-up people. One frame loop serves every screen of
// the page; it draws only screens that are on the screen, and it stops when
// nothing was drawn, while the window is hidden, or under reduced motion,
// when each screen is drawn once, still.
(function () {
  'use strict';
  const REACH = 6;
  const SIDE = Math.PI / 3;
  const SWEEP_MS = 2400;
  const STILL_PHASE = 0.97;
  const PEOPLE = [[-0.46, 3.4, 0.5], [0.3, 5.1, 0.8], [0.62, 2.3, 0.35]];
  const FALLBACK = { bg: '#0C3A44', hi: '#1D6F7D', line: 'rgba(150, 236, 244, 0.42)', sweep: '#C9FBFF', dot: '#F1FFFF' };

  const motion = window.matchMedia('(prefers-reduced-motion: reduce)');
  const screens = new Set();
  let running = false;

  function colors(canvas) {
    const css = getComputedStyle(canvas);
    const read = (name, fallback) => css.getPropertyValue(name).trim() || fallback;
    return {
      bg: read('--radar-bg', FALLBACK.bg),
      hi: read('--radar-hi', FALLBACK.hi),
      line: read('--radar-line', FALLBACK.line),
      sweep: read('--radar-sweep', FALLBACK.sweep),
      dot: read('--radar-dot', FALLBACK.dot),
    };
  }

  // A point at an angle from straight ahead (up) and a radius from the sensor.
  const at = (sx, sy, angle, r) => [sx + Math.sin(angle) * r, sy - Math.cos(angle) * r];

  function roundedSquare(ctx, x, y, side, r) {
    ctx.beginPath();
    ctx.moveTo(x + r, y);
    ctx.arcTo(x + side, y, x + side, y + side, r);
    ctx.arcTo(x + side, y + side, x, y + side, r);
    ctx.arcTo(x, y + side, x, y, r);
    ctx.arcTo(x, y, x + side, y, r);
    ctx.closePath();
  }

  // The line icons of the four touch buttons, drawn in a unit square.
  const ICONS = [
    (ctx) => { for (const r of [0.18, 0.32]) { ctx.beginPath(); ctx.arc(0.5, 0.72, r, -Math.PI * 0.8, -Math.PI * 0.2); ctx.stroke(); } },
    (ctx) => { ctx.beginPath(); ctx.moveTo(0.22, 0.42); ctx.lineTo(0.36, 0.42); ctx.lineTo(0.52, 0.28); ctx.lineTo(0.52, 0.72); ctx.lineTo(0.36, 0.58); ctx.lineTo(0.22, 0.58); ctx.closePath(); ctx.stroke();
      ctx.beginPath(); ctx.arc(0.56, 0.5, 0.16, -Math.PI / 3, Math.PI / 3); ctx.stroke(); },
    (ctx) => { ctx.beginPath(); ctx.arc(0.5, 0.5, 0.12, 0, Math.PI * 2); ctx.stroke();
      for (let i = 0; i < 8; i++) { const a = (i * Math.PI) / 4; ctx.beginPath(); ctx.moveTo(0.5 + Math.cos(a) * 0.2, 0.5 + Math.sin(a) * 0.2); ctx.lineTo(0.5 + Math.cos(a) * 0.3, 0.5 + Math.sin(a) * 0.3); ctx.stroke(); } },
    (ctx) => { ctx.beginPath(); ctx.moveTo(0.4, 0.3); ctx.lineTo(0.4, 0.7); ctx.moveTo(0.6, 0.3); ctx.lineTo(0.6, 0.7); ctx.stroke(); },
  ];

  function drawScreen(screen, now, still) {
    const { canvas } = screen;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    const pw = Math.round(w * ratio);
    const ph = Math.round(h * ratio);
    if (canvas.width !== pw) canvas.width = pw;
    if (canvas.height !== ph) canvas.height = ph;
    const ctx = screen.ctx || (screen.ctx = canvas.getContext('2d'));
    if (!ctx) return;
    const c = screen.colors || (screen.colors = colors(canvas));
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.globalAlpha = 1;
    ctx.shadowBlur = 0;

    const big = w > 200;
    const sx = w * (big ? 0.45 : 0.5);
    const sy = h * 0.92;
    const R = Math.min(h * 0.8, w * (big ? 0.41 : 0.47)) / Math.sin(SIDE);

    const glow = ctx.createRadialGradient(sx, h * 0.35, 0, sx, h * 0.35, w * 0.75);
    glow.addColorStop(0, c.hi);
    glow.addColorStop(1, c.bg);
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, w, h);

    const up = -Math.PI / 2;
    ctx.strokeStyle = c.line;
    ctx.lineWidth = Math.max(1, w / 320);
    for (let k = 1; k <= 6; k++) {
      ctx.beginPath();
      ctx.arc(sx, sy, (R * k) / 6, up - SIDE, up + SIDE);
      ctx.stroke();
    }
    for (const a of [-SIDE, 0, SIDE]) {
      const [x, y] = at(sx, sy, a, R);
      ctx.beginPath();
      ctx.moveTo(sx, sy);
      ctx.lineTo(x, y);
      ctx.stroke();
    }

    const phase = still ? STILL_PHASE : (now % SWEEP_MS) / SWEEP_MS;
    ctx.save();
    ctx.strokeStyle = c.sweep;
    ctx.shadowColor = c.sweep;
    ctx.shadowBlur = w / 34;
    ctx.globalAlpha = 1 - phase * 0.45;
    ctx.lineWidth = w / 80;
    ctx.beginPath();
    ctx.arc(sx, sy, Math.max(1, R * phase), up - SIDE, up + SIDE);
    ctx.stroke();
    ctx.restore();

    const t = still ? 0 : now / 1000;
    let nearest = Infinity;
    ctx.fillStyle = c.dot;
    for (const [angle0, dist0, speed] of PEOPLE) {
      const dist = dist0 + Math.sin(t * speed) * 0.5;
      const angle = angle0 + Math.sin(t * speed * 0.7 + dist0) * 0.12;
      const s = (((phase - dist / REACH + 1) % 1) + 1) % 1;
      ctx.globalAlpha = still ? 1 : Math.max(0.16, 1 - s * 1.15);
      const [x, y] = at(sx, sy, angle, (R * dist) / REACH);
      ctx.beginPath();
      ctx.arc(x, y, w / 46, 0, Math.PI * 2);
      ctx.fill();
      if (big) {
        ctx.font = '600 ' + w / 27 + 'px "DM Sans", system-ui, sans-serif';
        ctx.textBaseline = 'middle';
        ctx.fillText(Math.round(dist * 3.281) + ' ft', x + w / 30, y);
      }
      nearest = Math.min(nearest, dist);
    }
    ctx.globalAlpha = 1;

    ctx.beginPath();
    ctx.arc(sx, sy, w / 50, 0, Math.PI * 2);
    ctx.fill();

    if (big) {
      const side = Math.min(0.095 * w, 0.19 * h);
      const x = w - w / 34 - side;
      const gap = (h - 4 * side) / 5;
      for (let i = 0; i < 4; i++) {
        const y = gap + i * (side + gap);
        ctx.globalAlpha = 0.5;
        ctx.fillStyle = c.line;
        roundedSquare(ctx, x, y, side, side * 0.28);
        ctx.fill();
        ctx.globalAlpha = 1;
        ctx.save();
        ctx.translate(x, y);
        ctx.scale(side, side);
        ctx.strokeStyle = c.dot;
        ctx.lineWidth = 1.6 / side;
        ctx.lineCap = 'round';
        ctx.lineJoin = 'round';
        ICONS[i](ctx);
        ctx.restore();
      }
      ctx.fillStyle = c.dot;
      ctx.font = '700 ' + w / 18 + 'px "DM Sans", system-ui, sans-serif';
      ctx.textBaseline = 'top';
      ctx.fillText(Math.round(nearest * 3.281) + ' ft', w * 0.05, h * 0.06);
    }
    screen.frames += 1;
  }

  function tick(now) {
    running = false;
    if (document.hidden) return;
    const still = motion.matches;
    let drawn = 0;
    for (const screen of screens) {
      if (!screen.canvas.isConnected) {
        screens.delete(screen);
        seen.unobserve(screen.canvas);
        sizes.unobserve(screen.canvas);
        continue;
      }
      if (!screen.visible || screen.canvas.clientWidth === 0) continue;
      drawScreen(screen, now, still);
      drawn += 1;
    }
    if (drawn === 0 || still) return;
    running = true;
    requestAnimationFrame(tick);
  }

  function kick() {
    if (running || document.hidden || screens.size === 0) return;
    running = true;
    requestAnimationFrame(tick);
  }

  const byCanvas = new WeakMap();
  const seen = new IntersectionObserver((entries) => {
    for (const e of entries) {
      const screen = byCanvas.get(e.target);
      if (screen) screen.visible = e.isIntersecting;
    }
    kick();
  });
  // A canvas that changes size loses its picture; a still screen is drawn again.
  const sizes = new ResizeObserver(() => kick());

  function start(canvas) {
    if (!canvas || byCanvas.has(canvas)) { kick(); return; }
    const screen = { canvas, ctx: null, colors: null, visible: false, frames: 0 };
    byCanvas.set(canvas, screen);
    screens.add(screen);
    seen.observe(canvas);
    sizes.observe(canvas);
    kick();
  }

  document.addEventListener('visibilitychange', kick);
  document.addEventListener('view', kick);
  motion.addEventListener('change', kick);

  window.Scope = {
    start,
    // How many frames a screen has had, and whether the loop runs: what a
    // check of the stopping rules reads.
    frames: (canvas) => (byCanvas.has(canvas) ? byCanvas.get(canvas).frames : 0),
    running: () => running,
  };
})();
