// A small HTTP/1.1 server on the loopback interface that answers GET and HEAD
// requests from the content bundle. The shell serves its pages this way (a
// plain-http loopback origin is a secure context and may load http and ws
// streams), and tools/bundle-server exposes the same code to tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bundle.h"
#include "http_answer.h"

class LoopbackServer {
 public:
  explicit LoopbackServer(const Bundle& bundle) : bundle_(bundle) {}
  ~LoopbackServer();
  // Listens on the first free port of [first_port, first_port + tries), or an
  // ephemeral one when first_port is 0. Returns false with `error` set.
  bool start(uint16_t first_port, int tries, std::string* error);
  // Accepts connections until the process ends; each is answered on its own thread.
  void serve_forever();
  void serve_in_background();
  uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  const Bundle& bundle_;
  int listener_ = -1;
  uint16_t port_ = 0;
};
