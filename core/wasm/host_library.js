// Emscripten library: the imports of the media core, forwarded to the host
// object the player script installs as Module.lumoHost. A missing host method
// does nothing, so the module can be exercised without a full player.
mergeInto(LibraryManager.library, {
  host_init_hook: function () {
    if (Module.lumoHost && Module.lumoHost.initHook) Module.lumoHost.initHook();
  },
});
