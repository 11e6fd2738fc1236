// Emscripten library: the media core's imports, the template of the one that
// scripts/host-interface.mjs makes from core/base/host.h at build time. Each
// import calls the method of the same name on the host object the player
// script installs as Module.lumoHost. A host without that method is a fault
// of the host, said at once: the call throws, naming the function (a partial
// host says what it leaves out, see web/src/core/host_imports.js). A thread
// of the threaded core has no host object; there the imports answer 0.
// Callbacks arrive as function-table indices; the host calls them with
// Module.callback(index, ...args).
(function () {
  var names = HOST_IMPORTS;  // filled in by scripts/host-interface.mjs from core/base/host.h
  var library = {
    $lumoHostCall: function (name, args) {
      var host = Module['lumoHost'];
      if (!host) return 0;
      var method = host[name];
      if (typeof method !== 'function') throw new Error('the media core\'s host has no ' + name);
      var result = method.apply(host, args);
      return result === undefined ? 0 : result;
    },
  };
  names.forEach(function (name) {
    library[name + '__deps'] = ['$lumoHostCall'];
    library[name] = new Function('return lumoHostCall("' + name + '", arguments);');
  });
  mergeInto(LibraryManager.library, library);
})();
