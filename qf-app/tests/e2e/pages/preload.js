const { contextBridge, ipcRenderer, webUtils } = require('electron');

let requireError = '';
try {
  require('fs');
} catch (err) {
  requireError = err.message;
}

contextBridge.exposeInMainWorld('check', {
  invoke: (channel, ...args) => ipcRenderer.invoke(channel, ...args),
  on: (channel, fn) => { ipcRenderer.on(channel, (event, ...args) => fn(...args)); },
  onRaw: (channel, fn) => { ipcRenderer.on(channel, fn); },
  facts: {
    requireError,
    platform: process.platform,
    argv: process.argv,
    pathForFile: webUtils.getPathForFile({}),
  },
});
