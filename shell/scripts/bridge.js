// Installed into every page at document creation: the page-side call function
// of the command bridge, window.lumo.invoke(command, args) -> Promise.
// WebKitGTK answers each message itself; WebView2 carries JSON messages both
// ways, so calls are numbered there and each reply settles its own call.
(function () {
  'use strict';
  if (window.lumo && window.lumo.invoke) return;
  // WebKitGTK's shell puts a token here for its top frame only; calls without
  // it are refused. Kept in this closure, out of the page's reach.
  var token = globalThis.lumoBridgeToken;
  delete globalThis.lumoBridgeToken;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var webkitChannel = handlers && handlers.lumoBridge;
  var webview = window.chrome && window.chrome.webview;
  var pending = new Map();
  var lastId = 0;
  if (!webkitChannel && webview) {
    webview.addEventListener('message', function (event) {
      var reply = event.data;
      if (!reply || typeof reply !== 'object' || !pending.has(reply.id)) return;
      var call = pending.get(reply.id);
      pending.delete(reply.id);
      if (reply.ok) call.resolve(reply.value);
      else call.reject(new Error(String(reply.value)));
    });
  }
  function invoke(command, args) {
    var message = { command: String(command), args: args === undefined ? {} : args };
    if (webkitChannel) {
      message.token = String(token || '');
      return webkitChannel.postMessage(message);
    }
    if (!webview) return Promise.reject(new Error('the command bridge is not available'));
    return new Promise(function (resolve, reject) {
      message.id = ++lastId;
      pending.set(message.id, { resolve: resolve, reject: reject });
      webview.postMessage(JSON.stringify(message));
    });
  }
  Object.defineProperty(window, 'lumo', { value: Object.freeze({ invoke: invoke }) });
})();
