// The host interface of the media core: every operation the core asks of its
// host. In the WebAssembly build these are module imports supplied by the
// player script (see wasm/host_library.js); natively the tests link a fake host.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Lifecycle hooks.
void host_init_hook(void);

#ifdef __cplusplus
}
#endif
