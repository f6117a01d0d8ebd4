const { contextBridge, ipcRenderer } = require('electron');

contextBridge.exposeInMainWorld('check', {
  invoke: (channel, ...args) => ipcRenderer.invoke(channel, ...args),
  on: (channel, fn) => { ipcRenderer.on(channel, (event, ...args) => fn(...args)); },
});
