// Installed into every page before its own scripts: links that leave the
// application open in the system browser, whatever their target and the keys
// held (a plain link elsewhere would otherwise replace the player in the
// window, with no way back). Links within the application stay in the window.
(function () {
  'use strict';
  var OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && (node.localName === 'a' || node.localName === 'area') && node.hasAttribute('href')) {
        link = node;
        break;
      }
    }
    if (!link || !link.href) return;
    var url;
    try {
      url = new URL(link.href, window.location.href);
    } catch (e) {
      return;
    }
    if (url.origin === window.location.origin || OPENABLE.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    window.lumo.invoke('open_url', { url: url.href }).catch(function (error) {
      console.warn('link opener: ' + error.message);
    });
  });
})();
