// The object a self-test script works with, `t`. It runs inside the page
// shim's function, after the page scripts, and uses the shim's `boot`,
// `bridge` and `ipcRenderer`. It defines nothing outside the main window of
// an app that runs a self-test.
if (boot && boot.selftest === true && boot.window === 'main') {
  const ask = (name, ...rest) =>
    bridge.call('$test', [name, ...rest].map((v) => (v === undefined ? null : v)));

  const heard = new Map();

  const check = (name, ok, info = null) => ask('check', name, !!ok, info);

  const t = {
    boot,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    async until(fn, what = 'it', ms = 8000) {
      const end = Date.now() + ms;
      while (Date.now() < end) {
        const got = await fn();
        if (got) return got;
        await new Promise((resolve) => setTimeout(resolve, 40));
      }
      throw new Error('waited ' + ms + ' ms for ' + what);
    },
    check,
    equal(name, got, want) {
      const same = JSON.stringify(got) === JSON.stringify(want);
      return check(name, same, same ? null : { got, want });
    },
    shot: (name, window = 'main') => ask('shot', window, name),
    eval: (window, js) => ask('eval', window, js),
    call: (channel, ...args) => ask('call', channel, args),
    emit: (channel, ...args) => ask('emit', channel, args),
    windows: () => ask('windows'),
    open: (label, options = {}) => ask('open', label, options),
    pixel: (x, y) => ask('pixel', x, y),
    size: (width, height, window = 'main') => ask('size', window, width, height),
    close: (label) => ask('close', label),
    tray: () => ask('tray'),
    flag: (name, on) => ask('flag', name, !!on),
    quit: () => ask('quit'),
    opened: () => ask('opened'),
    notices: () => ask('notices'),
    clipboard: () => ask('clipboard'),
    errors: () => ask('errors'),
    expectError: (words) => ask('expect-error', words),
    folder: () => ask('folder'),
    log: () => ask('log'),
    pick: (id) => ask('pick', id),
    chooseFolder: (path) => ask('choose-folder', path),
    chooseFile: (path) => ask('choose-file', path),
    saveFile: (path) => ask('save-file', path),
    openFiles: (paths) => ask('open-files', paths),
    chooseFiles: (paths) => ask('choose-files', paths),
    fileWindows: () => ask('file-windows'),
    hostSaveFile: (options = {}, window = 'main') => ask('host-save-file', window, options),
    hostChooseFiles: (options = {}, window = 'main') => ask('host-choose-files', window, options),
    printed: () => ask('printed'),
    makePdf: (options = {}, window = 'main', keepAs = null) => ask('make-pdf', window, options, keepAs),
    awake: () => ask('awake'),
    keepAwakeForReal: (on) => ask('keep-awake-for-real', !!on),
    listen(channel) {
      if (heard.has(channel)) return;
      const list = [];
      heard.set(channel, list);
      ipcRenderer.on(channel, (_event, ...args) => { list.push(args); });
    },
    heard: (channel) => heard.get(channel) || [],
    pickMenu: (menu, line) => ask('pick-menu', menu, line),
    appMenu: () => ask('app-menu'),
    maximize: (window = 'main') => ask('maximize', window),
    dock: () => ask('dock'),
    dockForReal: (visible = null) => ask('dock-for-real', visible),
    simulatePower: (word) => ask('simulate-power', word),
    powerHeard: () => ask('power-heard'),
    answer: (button) => ask('answer', button),
    answerWithKey: (question, key) => ask('answer-with-key', question, key),
    questions: () => ask('questions'),
    menus: () => ask('menus'),
    drags: () => ask('drags'),
  };

  Object.defineProperty(window, '__selftest', {
    value: Object.freeze(t),
    writable: false,
    enumerable: false,
    configurable: false,
  });
}
