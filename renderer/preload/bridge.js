// The bridge between the pages and the app: the only thing of the host a
// page sees, as `window.app`.
(function () {
  'use strict';
  const { contextBridge, ipcRenderer } = require('electron');

  const listen = (channel) => (fn) => {
    const handler = (_event, ...args) => fn(...args);
    ipcRenderer.on(channel, handler);
    return () => ipcRenderer.removeListener(channel, handler);
  };

  const gadgetChannels = [
    'list', 'new', 'open', 'save', 'remove', 'copy', 'prompt', 'answer', 'ready',
    'add-ready', 'shopping', 'show-folder', 'paper', 'guides', 'guide', 'sheet', 'drawn',
  ];
  const camel = (name) => name.replace(/-([a-z])/g, (_m, c) => c.toUpperCase());
  const gadgets = {};
  for (const name of gadgetChannels) {
    gadgets[camel(name)] = (...args) => ipcRenderer.invoke('gadgets:' + name, ...args);
  }

  contextBridge.exposeInMainWorld('app', {
    platform: process.platform,
    info: () => ipcRenderer.invoke('app:info'),
    notes: () => ipcRenderer.invoke('app:notes'),
    onNote: listen('app:note'),
    getSettings: () => ipcRenderer.invoke('settings:get'),
    setSettings: (patch) => ipcRenderer.invoke('settings:set', patch),
    onSettings: listen('settings:changed'),
    onMenuFile: listen('menu:file'),
    openUrl: (url) => ipcRenderer.invoke('shell:open-url', url),
    gadgets,
  });
})();
