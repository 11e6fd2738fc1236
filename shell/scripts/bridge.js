// Installed into every page at document creation: the page-side call function
// of the command bridge, window.lumo.invoke(command, args) -> Promise.
(function () {
  'use strict';
  if (window.lumo && window.lumo.invoke) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.lumoBridge;
  function invoke(command, args) {
    if (!channel) return Promise.reject(new Error('the command bridge is not available'));
    return channel.postMessage({ command: String(command), args: args === undefined ? {} : args });
  }
  Object.defineProperty(window, 'lumo', { value: Object.freeze({ invoke: invoke }) });
})();
