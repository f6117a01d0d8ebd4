function (barHeight) {
  const add = () => {
    const host = document.createElement('div');
    const root = host.attachShadow({ mode: 'closed' });
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(
      ':host{position:fixed;top:' + (barHeight - 34) / 2 + 'px;right:12px;z-index:2147483647;' +
        'display:flex;gap:4px;height:34px;--app-region:no-drag}' +
      'button{all:unset;display:grid;place-content:center;width:34px;height:34px;border-radius:7.2px;' +
        'cursor:default;color:var(--text-2, currentColor);transition:background 0.2s, color 0.2s}' +
      '@supports (corner-shape: squircle){button{border-radius:12px;corner-shape:squircle}}' +
      'button:hover{background:var(--hover, rgb(128 128 128 / .16));color:var(--text, currentColor)}' +
      'svg{width:18px;height:18px;fill:none;stroke:currentColor;stroke-width:1.8;stroke-linecap:round}');
    root.adoptedStyleSheets = [sheet];
    const svgNs = 'http://www.w3.org/2000/svg';
    for (const [word, label, d] of [['minimize', 'Minimize', 'M6.5 12h11'], ['close', 'Close', 'M7 7l10 10M17 7L7 17']]) {
      const button = document.createElement('button');
      button.tabIndex = -1;
      button.setAttribute('aria-label', label);
      const svg = document.createElementNS(svgNs, 'svg');
      svg.setAttribute('viewBox', '0 0 24 24');
      const path = document.createElementNS(svgNs, 'path');
      path.setAttribute('d', d);
      svg.appendChild(path);
      button.appendChild(svg);
      button.addEventListener('mousedown', (e) => e.preventDefault());
      button.addEventListener('click', () => window.dispatchEvent(new CustomEvent('qf-button', { detail: word })));
      root.appendChild(button);
    }
    document.documentElement.appendChild(host);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', add, { once: true });
  else add();
}
