(function (boot) {
'use strict';
// The page side of the host's transport. The preload bridge that follows
// asks for require('electron'); everything it gets is built here over POSTs
// to "/__ipc/<channel>" on the page's own origin. The names declared here are
// seen by the bridge and the page scripts after it, not by the page.

// Kept before any page script can replace window.fetch. Messages go to the
// page's own origin by its full address, so a <base> element or anything
// else a page's links resolve against can't send them elsewhere.
const nativeFetch = window.fetch.bind(window);
const ipcAddress = window.location.origin + '/__ipc/';
const listeners = new Map();
const encoder = new TextEncoder();

function isBinary(v) {
  return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
}

function bytesOf(v) {
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
}

// Body: 4-byte little-endian JSON length, {"args":[...],"sizes":[...]}, then
// the blobs back to back. Each binary value stands in the JSON as
// {"$bytes": i}, counted in the order JSON.stringify meets them.
function encodeMessage(args) {
  const blobs = [];
  // Arguments that are all plain values (texts, numbers, flags, null) can
  // hold no binary value, and JSON.stringify writes them the same with or
  // without the replacer below; without it the engine takes its much faster
  // way (a 1 MB text: a few milliseconds less per call).
  const plain = Array.isArray(args) && typeof args.toJSON !== 'function' &&
    args.every(function (v) { return v === null || typeof v !== 'object'; });
  const argsText = plain ? JSON.stringify(args) : JSON.stringify(args, function (key, value) {
    // The replacer sees the value before toJSON; a typed array's own
    // property value is what we need to test.
    const raw = this[key];
    if (isBinary(raw)) {
      blobs.push(bytesOf(raw));
      return { $bytes: blobs.length - 1 };
    }
    return value;
  });
  const sizes = blobs.map(function (b) { return b.byteLength; });
  const json = argsText === undefined ? '[]' : argsText;
  // The JSON's plain-ASCII frame around the arguments' text.
  const head = '{"args":';
  const tail = ',"sizes":' + JSON.stringify(sizes) + '}';
  let blobBytes = 0;
  for (const b of blobs) blobBytes += b.byteLength;
  // Each piece is written straight into the body, so a large text is never
  // joined into one string first. Most arguments are plain ASCII, one byte
  // per character, so that room is tried first; otherwise three bytes per
  // UTF-16 unit always suffice.
  const start = 4 + head.length;
  let room = json.length;
  let body = new Uint8Array(start + room + tail.length + blobBytes);
  let done = encoder.encodeInto(json, body.subarray(start, start + room));
  if (done.read < json.length) {
    room = json.length * 3;
    body = new Uint8Array(start + room + tail.length + blobBytes);
    done = encoder.encodeInto(json, body.subarray(start, start + room));
  }
  encoder.encodeInto(head, body.subarray(4, start));
  let at = start + done.written;
  encoder.encodeInto(tail, body.subarray(at, at + tail.length));
  at += tail.length;
  new DataView(body.buffer).setUint32(0, at - 4, true);
  for (const b of blobs) {
    body.set(b, at);
    at += b.byteLength;
  }
  return at === body.byteLength ? body : body.subarray(0, at);
}

function fromBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// Bytes come from the host as {"$b64": text}.
function revive(text) {
  if (text.indexOf('"$b64"') < 0) return JSON.parse(text);
  return JSON.parse(text, function (key, value) {
    if (value !== null && typeof value === 'object' && typeof value.$b64 === 'string') {
      return fromBase64(value.$b64);
    }
    return value;
  });
}

const bridge = {
  boot: boot,
  plays: new Map(),
  call: async function (channel, args, options) {
    const wait = !(options && options.wait === false);
    const init = { method: 'POST', body: encodeMessage(args || []) };
    if (!wait) init.headers = { 'x-qf-send': '1' };
    const response = await nativeFetch(ipcAddress + encodeURIComponent(channel), init);
    if (!wait) return undefined;
    const answer = revive(await response.text());
    if (answer !== null && typeof answer === 'object' && 'error' in answer) {
      throw new Error(answer.error);
    }
    return answer === null || typeof answer !== 'object' ? undefined : answer.ok;
  },
  on: function (channel, fn) {
    let set = listeners.get(channel);
    if (!set) {
      set = new Set();
      listeners.set(channel, set);
    }
    set.add(fn);
  },
  log: function (level) {
    const items = Array.prototype.slice.call(arguments, 1);
    const texts = items.map(function (item) {
      if (item instanceof Error) return item.name + ': ' + item.message + '\n' + (item.stack || '');
      if (typeof item === 'string') return item;
      try {
        const json = JSON.stringify(item);
        return json === undefined ? String(item) : json;
      } catch (e) {
        return String(item);
      }
    });
    const text = texts.join(' ').slice(0, 4000);
    bridge.call('$log', [level, text], { wait: false }).catch(function () {});
  },
};

const ipcRenderer = {
  invoke: async function (channel) {
    const args = Array.prototype.slice.call(arguments, 1);
    try {
      return await bridge.call(channel, args);
    } catch (err) {
      throw new Error("Error invoking remote method '" + channel + "': Error: " + (err && err.message));
    }
  },
  send: function (channel) {
    const args = Array.prototype.slice.call(arguments, 1);
    bridge.call(channel, args, { wait: false }).catch(function (err) {
      console.error(channel + ':', err);
    });
  },
  on: function (channel, fn) {
    bridge.on(channel, fn);
    return ipcRenderer;
  },
  removeListener: function (channel, fn) {
    const set = listeners.get(channel);
    if (set) set.delete(fn);
    return ipcRenderer;
  },
};

const electron = {
  contextBridge: {
    exposeInMainWorld: function (name, api) {
      for (const key of Object.keys(api)) {
        const v = api[key];
        if (v !== null && typeof v === 'object') Object.freeze(v);
      }
      Object.defineProperty(window, name, {
        value: Object.freeze(api),
        enumerable: true,
        writable: false,
        configurable: false,
      });
    },
  },
  ipcRenderer: ipcRenderer,
  webUtils: {
    getPathForFile: function () { return ''; },
  },
};

function require(name) {
  if (name === 'electron') return electron;
  throw new Error("There's no " + name + ' here.');
}

const process = { platform: boot.platform, argv: [] };

Object.defineProperty(window, '__qf', {
  value: Object.freeze({
    deliver: function (channel, text) {
      const set = listeners.get(channel);
      if (!set) return;
      const args = revive(text);
      const fns = Array.from(set);
      for (const fn of fns) {
        try {
          fn.apply(null, [{ ports: [] }].concat(args));
        } catch (err) {
          console.error(err);
        }
      }
    },
    play: function (id) {
      const start = bridge.plays.get(id);
      if (start) start();
    },
    answer: function (id, ok, value) {
      bridge.call('$eval', [id, ok, value], { wait: false }).catch(function () {});
    },
  }),
  writable: false,
  enumerable: false,
  configurable: false,
});

// What goes wrong in the page goes to the host's log too.
for (const level of ['error', 'warn']) {
  const own = console[level].bind(console);
  console[level] = function () {
    own.apply(null, arguments);
    bridge.log.apply(null, [level].concat(Array.prototype.slice.call(arguments)));
  };
}

window.addEventListener('error', function (e) {
  if (/^ResizeObserver loop (limit exceeded|completed with undelivered notifications)/.test(e.message || '')) return;
  const target = e.target;
  if (target && target !== window && target.tagName) {
    bridge.log('error', target.tagName + " didn't load: " + (target.src || target.href || ''));
    return;
  }
  bridge.log('error', e.error || e.message);
}, true);

window.addEventListener('unhandledrejection', function (e) {
  bridge.log('error', 'unhandled:', e.reason);
});

document.addEventListener('securitypolicyviolation', function (e) {
  bridge.log('error', "the page's rules stopped " + e.violatedDirective + ': ' + e.blockedURI);
});

// One turn after DOMContentLoaded, so the page's own handlers of it have run.
document.addEventListener('DOMContentLoaded', function () {
  setTimeout(function () {
    bridge.call('$ready', [], { wait: false }).catch(function () {});
  }, 0);
});

(function () {
