// The app's own drop-down lists in place of the system's: every single-choice
// list box and every text field with a suggestion list on the page, also
// those drawn later, with nothing to set up. The list box (or the text
// field) stays the holder of the value; a pick sets it and sends "input" and
// "change" as a system pick would. The placement, the type-ahead and the
// suggestion filter also load under node, for their tests.
(function () {
  'use strict';
  const GAP = 6;
  const EDGE = 6;
  const MAX_HEIGHT = 320;
  const MIN_HEIGHT = 48;
  const TYPE_WINDOW = 700;
  const HOLD_PICK = 250;
  const PAGE = 8;

  // Where the list goes, given the field's box, the list's own size and the
  // window's size: under the field, or above it when it does not fit below
  // and there is more room above.
  function place(field, want, view) {
    const width = Math.min(Math.max(field.width, want.width || 0), view.width - 2 * EDGE);
    const below = view.height - EDGE - (field.bottom + GAP);
    const above = field.top - GAP - EDGE;
    const natural = Math.min(MAX_HEIGHT, want.height);
    const up = natural > below && above > below;
    const height = Math.max(MIN_HEIGHT, Math.min(natural, up ? above : below));
    const top = up ? Math.max(EDGE, field.top - GAP - height) : field.bottom + GAP;
    const left = Math.max(EDGE, Math.min(field.left, view.width - EDGE - width));
    return { left, top, width, height, up };
  }

  // Letters typed within the window of each other add up.
  function addTyped(state, key, now) {
    const text = state && now - state.at <= TYPE_WINDOW ? state.text + key : key;
    return { text, at: now };
  }

  // The row a typed text goes to: the first that starts with it, else the
  // first that contains it, in any letter case; -1 for none.
  function typeAhead(labels, typed) {
    const t = String(typed).toLowerCase();
    if (!t) return -1;
    const low = labels.map((l) => (l == null ? null : String(l).toLowerCase()));
    const start = low.findIndex((l) => l !== null && l.startsWith(t));
    return start >= 0 ? start : low.findIndex((l) => l !== null && l.includes(t));
  }

  // The suggestions shown for what is typed: all of them when nothing is
  // typed or when it is one of them, else those that contain it.
  function suggestions(values, typed) {
    const t = String(typed == null ? '' : typed).trim().toLowerCase();
    if (!t || values.some((v) => v.toLowerCase() === t)) return values.slice();
    return values.filter((v) => v.toLowerCase().includes(t));
  }

  const pure = { place, addTyped, typeAhead, suggestions };
  if (typeof window === 'undefined') {
    module.exports = pure;
    return;
  }

  // ---- in the page ----

  const isListBox = (el) => el instanceof HTMLSelectElement && !el.multiple && !(el.size > 1) && !el.disabled;
  const isSuggest = (el) => el instanceof HTMLInputElement && el.hasAttribute('data-dd-list') && !el.disabled && !el.readOnly;
  const fieldOf = (node) => {
    const el = node instanceof Element ? node : null;
    if (!el) return null;
    const sel = el.closest('select');
    if (sel && isListBox(sel)) return sel;
    return isSuggest(el) ? el : null;
  };

  // A text field's own suggestion list would show the system's popup; the
  // field keeps the list's id under another name.
  function adoptLists(root) {
    const found = root.matches && root.matches('input[list]') ? [root] : [];
    if (root.querySelectorAll) found.push(...root.querySelectorAll('input[list]'));
    for (const input of found) {
      input.setAttribute('data-dd-list', input.getAttribute('list'));
      input.removeAttribute('list');
    }
  }

  let open = null;
  let typed = null;
  let swallowClick = false;

  function selectRows(select) {
    const rows = [];
    const option = (opt, groupOff) => {
      if (opt.hidden) return;
      const label = (opt.label || opt.text || '').trim();
      rows.push({ label: label || 'Not set', index: opt.index, disabled: opt.disabled || groupOff, chosen: opt.selected });
    };
    for (const child of select.children) {
      if (child instanceof HTMLOptionElement) option(child, false);
      else if (child instanceof HTMLOptGroupElement) {
        if (child.hidden) continue;
        rows.push({ head: (child.label || '').trim() });
        for (const opt of child.children) if (opt instanceof HTMLOptionElement) option(opt, child.disabled);
      } else if (child instanceof HTMLHRElement) rows.push({ sep: true });
    }
    return rows;
  }

  function suggestRows(input) {
    const list = document.getElementById(input.getAttribute('data-dd-list'));
    const values = list ? Array.from(list.querySelectorAll('option'), (o) => o.value).filter((v) => v !== '') : [];
    return suggestions(values, input.value).map((v) => ({ label: v, value: v, chosen: v === input.value }));
  }

  const pickable = (row) => row && !row.head && !row.sep && !row.disabled;

  function render() {
    const box = open.box;
    box.textContent = '';
    open.rows.forEach((row, i) => {
      const el = document.createElement('div');
      if (row.sep) { el.className = 'dd-sep'; el.setAttribute('role', 'separator'); }
      else if (row.head) { el.className = 'dd-head'; el.textContent = row.head; }
      else {
        el.className = 'dd-row' + (row.disabled ? ' dd-off' : '') + (row.chosen ? ' dd-chosen' : '') + (i === open.marked ? ' dd-marked' : '');
        el.setAttribute('role', 'option');
        el.setAttribute('aria-selected', row.chosen ? 'true' : 'false');
        if (row.disabled) el.setAttribute('aria-disabled', 'true');
        el.dataset.row = String(i);
        const text = document.createElement('span');
        text.className = 'dd-text';
        text.textContent = row.label;
        // The person's own words (a suggestion list's values) stay as typed.
        if (open.kind === 'suggest') text.setAttribute('data-raw', '');
        el.appendChild(text);
      }
      box.appendChild(el);
    });
  }

  function position() {
    const box = open.box;
    box.style.left = '0px';
    box.style.top = '0px';
    box.style.width = '';
    box.style.height = '';
    box.style.maxHeight = '';
    const r = open.field.getBoundingClientRect();
    const natural = { width: box.scrollWidth, height: box.scrollHeight + 2 };
    const p = place(r, natural, { width: window.innerWidth, height: window.innerHeight });
    box.style.left = p.left + 'px';
    box.style.top = p.top + 'px';
    box.style.width = p.width + 'px';
    box.style.height = p.height + 'px';
    box.classList.toggle('dd-up', p.up);
  }

  function showMarked() {
    const el = open.box.querySelector('.dd-marked');
    if (!el) return;
    const top = el.offsetTop;
    const bottom = top + el.offsetHeight;
    if (top < open.box.scrollTop) open.box.scrollTop = top - 4;
    else if (bottom > open.box.scrollTop + open.box.clientHeight) open.box.scrollTop = bottom - open.box.clientHeight + 4;
  }

  function mark(i) {
    if (!open || i === open.marked) return;
    open.marked = i;
    for (const el of open.box.querySelectorAll('.dd-row')) el.classList.toggle('dd-marked', Number(el.dataset.row) === i);
    showMarked();
  }

  function openList(field) {
    if (open && open.field === field) return;
    closeList();
    const kind = field instanceof HTMLSelectElement ? 'select' : 'suggest';
    const rows = kind === 'select' ? selectRows(field) : suggestRows(field);
    if (kind === 'suggest' && rows.length === 0) return;
    const box = document.createElement('div');
    box.className = 'dd-list';
    box.setAttribute('role', 'listbox');
    const chosen = rows.findIndex((r) => r.chosen && pickable(r));
    open = { field, kind, rows, marked: kind === 'select' ? chosen : -1, box, at: Date.now() };
    render();
    document.body.appendChild(box);
    position();
    showMarked();
    field.classList.add('dd-open');
    field.setAttribute('aria-expanded', 'true');
    typed = null;
  }

  function closeList() {
    if (!open) return;
    const { field, box } = open;
    open = null;
    box.remove();
    field.classList.remove('dd-open');
    field.setAttribute('aria-expanded', 'false');
  }

  let quiet = false;
  function tell(field) {
    quiet = true;
    try {
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new Event('change', { bubbles: true }));
    } finally {
      quiet = false;
    }
  }

  function pick(i) {
    if (!open) return;
    const row = open.rows[i];
    if (!pickable(row)) return;
    const { field, kind } = open;
    closeList();
    if (kind === 'select') {
      if (field.selectedIndex !== row.index) { field.selectedIndex = row.index; tell(field); }
    } else if (field.value !== row.value) {
      field.value = row.value;
      tell(field);
    }
  }

  // The next row that can be picked from i in a direction, wrapping round.
  function step(from, dir) {
    const n = open.rows.length;
    for (let k = 1; k <= n; k++) {
      const i = (((from + dir * k) % n) + n) % n;
      if (pickable(open.rows[i])) return i;
    }
    return -1;
  }
  // Up to `by` rows that can be picked in a direction, stopping at the end.
  function move(from, dir, by) {
    let best = from;
    for (let i = from + dir, left = by; i >= 0 && i < open.rows.length && left > 0; i += dir) {
      if (pickable(open.rows[i])) { best = i; left -= 1; }
    }
    return best;
  }

  // Up and Down on a closed list box change the choice without a list.
  function stepClosed(select, dir) {
    const opts = Array.from(select.options);
    for (let i = select.selectedIndex + dir; i >= 0 && i < opts.length; i += dir) {
      const o = opts[i];
      if (o.hidden || o.disabled || (o.parentElement instanceof HTMLOptGroupElement && o.parentElement.disabled)) continue;
      select.selectedIndex = i;
      tell(select);
      return;
    }
  }

  function onKeyOpen(e) {
    const { kind } = open;
    const key = e.key;
    const stop = () => { e.preventDefault(); e.stopPropagation(); };
    if ((e.altKey && (key === 'ArrowDown' || key === 'ArrowUp')) || key === 'Escape' || key === 'F4') { stop(); closeList(); return; }
    if (e.ctrlKey || e.altKey || e.metaKey) { closeList(); return; }
    if (key === 'Tab') { closeList(); return; }
    if (key === 'ArrowDown' || key === 'ArrowUp') { stop(); mark(step(open.marked < 0 && key === 'ArrowUp' ? 0 : open.marked, key === 'ArrowDown' ? 1 : -1)); return; }
    if (key === 'Enter') {
      if (open.marked >= 0) { stop(); pick(open.marked); } else closeList();
      return;
    }
    if (kind === 'select') {
      stop();
      if (key === ' ') { if (open.marked >= 0) pick(open.marked); return; }
      if (key === 'Home') { mark(step(-1, 1)); return; }
      if (key === 'End') { mark(step(open.rows.length, -1)); return; }
      if (key === 'PageDown') { mark(move(open.marked, 1, PAGE)); return; }
      if (key === 'PageUp') { mark(move(open.marked < 0 ? open.rows.length : open.marked, -1, PAGE)); return; }
      if (key.length === 1) {
        typed = addTyped(typed, key, Date.now());
        const labels = open.rows.map((r) => (pickable(r) ? r.label : null));
        const i = typeAhead(labels, typed.text);
        if (i >= 0) mark(i);
      }
      return;
    }
    // A suggestion list: the typing itself goes on into the field.
    e.stopPropagation();
  }

  document.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (open) { onKeyOpen(e); return; }
    const field = fieldOf(e.target);
    if (!field) return;
    const key = e.key;
    if (field instanceof HTMLSelectElement) {
      if (key === ' ' || key === 'F4' || (e.altKey && (key === 'ArrowDown' || key === 'ArrowUp'))) {
        e.preventDefault();
        e.stopPropagation();
        openList(field);
      } else if ((key === 'ArrowDown' || key === 'ArrowUp') && !e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        stepClosed(field, key === 'ArrowDown' ? 1 : -1);
      }
    } else if (key === 'ArrowDown' && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      e.stopPropagation();
      openList(field);
    }
  }, true);

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target instanceof Element ? e.target : null;
    if (open && target && open.box.contains(target)) {
      // The field keeps the focus while a row is pressed.
      e.preventDefault();
      return;
    }
    const field = target ? fieldOf(target) : null;
    if (open && field === open.field) {
      if (field instanceof HTMLSelectElement) { e.preventDefault(); closeList(); }
      return;
    }
    if (open) {
      closeList();
      if (!field) {
        // A press outside an open list closes it and does nothing else.
        e.preventDefault();
        e.stopPropagation();
        swallowClick = true;
        return;
      }
    }
    if (!field) return;
    if (field instanceof HTMLSelectElement) {
      e.preventDefault();
      field.focus();
    }
    openList(field);
  }, true);

  document.addEventListener('click', (e) => {
    if (swallowClick) {
      swallowClick = false;
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (!open) return;
    const row = e.target instanceof Element ? e.target.closest('.dd-row') : null;
    if (row && open.box.contains(row)) { e.stopPropagation(); pick(Number(row.dataset.row)); }
  }, true);

  document.addEventListener('mouseup', (e) => {
    if (!open || e.button !== 0) return;
    const row = e.target instanceof Element ? e.target.closest('.dd-row') : null;
    if (row && open.box.contains(row) && Date.now() - open.at >= HOLD_PICK) pick(Number(row.dataset.row));
  }, true);

  document.addEventListener('mousemove', (e) => {
    if (!open) return;
    const row = e.target instanceof Element ? e.target.closest('.dd-row') : null;
    if (row && open.box.contains(row) && !row.classList.contains('dd-off')) mark(Number(row.dataset.row));
  }, true);

  document.addEventListener('input', (e) => {
    if (quiet || !isSuggest(e.target)) return;
    const field = e.target;
    if (open && open.field === field) {
      open.rows = suggestRows(field);
      open.marked = -1;
      if (!open.rows.length) { closeList(); return; }
      render();
      position();
    } else if (document.activeElement === field) {
      openList(field);
    }
  }, true);

  document.addEventListener('focusout', (e) => {
    if (open && e.target === open.field) closeList();
  }, true);
  const closeOutside = (e) => {
    if (open && !(e.target instanceof Node && open.box.contains(e.target))) closeList();
  };
  document.addEventListener('scroll', closeOutside, true);
  document.addEventListener('wheel', closeOutside, { capture: true, passive: true });
  window.addEventListener('resize', () => closeList());
  window.addEventListener('blur', () => closeList());
  document.addEventListener('visibilitychange', () => { if (document.hidden) closeList(); });

  new MutationObserver((changes) => {
    for (const c of changes) {
      if (c.type === 'attributes') adoptLists(c.target);
      else for (const n of c.addedNodes) if (n.nodeType === 1) adoptLists(n);
    }
    if (open && !open.field.isConnected) closeList();
  }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['list'] });
  adoptLists(document.documentElement);

  window.Dropdown = Object.assign({ close: closeList, isOpen: () => !!open }, pure);
})();
