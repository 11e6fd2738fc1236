// Module-level entry points of the media core.
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "exports.h"
#include "host.h"

namespace {
constexpr const char kName[] = "LumoPlayer";
constexpr const char kVersion[] = "2.3.9";
}  // namespace

// Ignores both arguments. FFmpeg's log level is global, so setting it here also quiets decoders
// opened later.
LP_EXPORT int lp_init(int, int) {
  av_log_set_level(AV_LOG_QUIET);
  host_init_hook();
  std::printf("%s.js init with v%s-%s %s\n", kName, kVersion, "wasm", "");
  std::fflush(stdout);
  return 0;
}

// Points to static storage: callers must not free it.
LP_EXPORT const char* lp_version(void) { return kVersion; }
