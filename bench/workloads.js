// The page side of every benchmark workload, the same for the app and for
// the bare engine. `call.small()` makes one small call and `call.big(text)`
// one call carrying `text`; the figures come back as one object.
//
// The call workloads time calls only: they begin once the page has settled
// (loaded, its fonts in, two frames drawn, then two seconds, about what the
// app's page takes to finish drawing itself on a busy machine), so neither
// side's timing holds the page's own start-up work.
async function settled() {
  if (document.readyState !== 'complete') await new Promise((resolve) => addEventListener('load', resolve, { once: true }));
  await document.fonts.ready;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await new Promise((resolve) => setTimeout(resolve, 2000));
}

async function runWorkload(name, call) {
  const now = () => performance.timeOrigin + performance.now();
  switch (name) {
    case 'start': {
      await call.small();
      return { firstCallAt: now() };
    }
    case 'small': {
      await settled();
      const begin = performance.now();
      for (let i = 0; i < 1000; i++) await call.small();
      return { ms: performance.now() - begin };
    }
    case 'big': {
      const text = 'x'.repeat(1024 * 1024);
      await settled();
      const begin = performance.now();
      for (let i = 0; i < 20; i++) await call.big(text);
      return { ms: performance.now() - begin };
    }
    case 'paint': {
      const entry = await new Promise((resolve) => {
        const seen = performance.getEntriesByName('first-contentful-paint');
        if (seen.length) return resolve(seen[0]);
        new PerformanceObserver((list) => {
          const got = list.getEntriesByName('first-contentful-paint');
          if (got.length) resolve(got[0]);
        }).observe({ type: 'paint', buffered: true });
        setTimeout(() => resolve(null), 5000);
      });
      return { ms: entry ? entry.startTime : -1 };
    }
    case 'quit':
      await call.small();
      return { lastActionAt: now() };
    default:
      return { error: 'no workload ' + name };
  }
}
