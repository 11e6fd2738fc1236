// bundle-server: serves the content bundle compiled into it on the loopback
// interface, through exactly the serving code of the desktop shell.
//   bundle-server [--port N] [--relay]    (port 0 or absent: any free port)
// Prints the origin ("http://127.0.0.1:PORT") on its first line, with --relay
// the stream relay's secret on its second (what the window hands its pages),
// then serves until it is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http_server.h"

int main(int argc, char** argv) {
  long port = 0;
  bool relay = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end || port < 0 || port > 65535) {
        std::fprintf(stderr, "bundle-server: --port takes a number from 0 to 65535\n");
        return 2;
      }
    } else if (arg == "--relay") {
      relay = true;
    } else {
      std::fprintf(stderr, "usage: bundle-server [--port N] [--relay]\n");
      return 2;
    }
  }
  LoopbackServer server(lumo_bundle());
  std::string error;
  if (!server.start(uint16_t(port), 1, &error)) {
    std::fprintf(stderr, "bundle-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.origin().c_str());
  if (relay) std::printf("%s\n", server.enable_relay().c_str());
  std::fflush(stdout);
  server.serve_forever();
  return 1;
}
