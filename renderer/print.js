// The print window's page (a plain stand-in until the full build-guide
// layout replaces it): asks for the gadget it is made for, writes its name
// and parts, and tells the app how many things it drew.
(function () {
  'use strict';
  const gadgets = window.app.gadgets;

  function text(tag, words) {
    const el = document.createElement(tag);
    el.textContent = words;
    return el;
  }

  async function draw() {
    let drawn = 0;
    try {
      const answer = await gadgets.sheet();
      const gadget = answer && answer.ok ? answer.gadget : null;
      if (gadget) {
        const sheet = document.getElementById('sheet');
        sheet.append(text('h1', gadget.name || ''));
        drawn += 1;
        const list = document.createElement('ul');
        for (const part of Array.isArray(gadget.parts) ? gadget.parts : []) {
          list.append(text('li', [part.name, part.model].filter(Boolean).join(' · ')));
          drawn += 1;
        }
        sheet.append(list);
      }
    } finally {
      await gadgets.drawn(drawn);
    }
  }

  draw();
})();
