// A small HTTP/1.1 server on the loopback interface that answers GET and HEAD
// requests from the content bundle. The shell serves its pages this way (a
// plain-http loopback origin is a secure context and may load http and ws
// streams), and tools/bundle-server exposes the same code to tests.
//
// Any local user can connect to it, so it holds under abuse: one thread
// answers every connection (poll), at most `connections` are open at once (a
// new one closes the oldest), each has a deadline for its whole request head
// and another for sending its whole answer, bodies are the bundle's shared
// bytes (never a copy per connection), and nothing it meets ends the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "bundle.h"
#include "http_answer.h"
#include "stream_relay.h"

struct ServerLimits {
  size_t connections = 64;  // the web view opens a few at a time
  int head_ms = 10000;      // from the connection's start to its head's end
  int send_ms = 30000;      // from the head's end to the answer's last byte
};

class LoopbackServer {
 public:
  explicit LoopbackServer(const Bundle& bundle, ServerLimits limits = {}) : bundle_(bundle), limits_(limits) {}
  ~LoopbackServer();  // stops the background loop
  // Listens on the first free port of [first_port, first_port + tries), or an
  // ephemeral one when first_port is 0. Returns false with `error` set.
  bool start(uint16_t first_port, int tries, std::string* error);
  // Answers connections on this thread until stop().
  void serve_forever();
  // The same on a thread of its own; false with `error` when none can start.
  bool serve_in_background(std::string* error);
  // Ends serve_forever (from any thread) and closes every connection.
  void stop();
  uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Relays HTTP-FLV streams to the origin's pages over WebSockets
  // (stream_relay.h), for those that offer the returned secret; after start(), before serving.
  std::string enable_relay();
  std::string relay_address() const { return "ws://127.0.0.1:" + std::to_string(port_) + std::string(kRelayPath); }

 private:
  const Bundle& bundle_;
  ServerLimits limits_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe whose read end stop() makes readable
  uint16_t port_ = 0;
  std::string relay_secret_;
  std::unique_ptr<StreamRelays> relays_;  // ends with the wake-up pipe readable, before it closes
  std::thread background_;
};
