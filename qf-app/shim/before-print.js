(async () => {
  const within = (promise, ms) => Promise.race([
    Promise.resolve(promise).catch(() => undefined),
    new Promise((resolve) => setTimeout(resolve, ms)),
  ]);
  if (document.fonts && document.fonts.ready) await within(document.fonts.ready, 3000);
  const decoded = Promise.all(Array.from(document.images || [], (img) =>
    typeof img.decode === 'function' ? img.decode() : undefined));
  await within(decoded, 3000);
  for (let i = 0; i < 2; i++) {
    void document.documentElement.getBoundingClientRect();
    if (document.visibilityState === 'visible') {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, 300);
        requestAnimationFrame(() => { clearTimeout(timer); resolve(); });
      });
    } else {
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }
  return { words: document.body ? document.body.innerText.trim().length : 0 };
})()