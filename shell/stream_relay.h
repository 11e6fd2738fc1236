// The shell's relay of HTTP-FLV streams to its own pages.
//
// A web view opens at most six HTTP/1.1 connections to one server, and a
// seventh request waits without a word, so a wall of HTTP-FLV tiles from one
// camera server stops at six. WebSocket connections are not counted there: a
// page of the window opens a WebSocket to the shell's loopback server
// (kRelayPath), sends the stream's address as its first (text) message, and
// the shell fetches the stream and sends its body back as binary messages.
// How it ends says why, as the close code (the reason carries the words):
//   1000 the body ended cleanly        4001 no server answered
//   4002 the body was cut              4003 the address cannot be relayed
//   4000 + status: an HTTP error status ("HTTP 404 Not Found")
// Only the application's own pages may use it: the handshake must come from
// the application origin and offer the run's secret as a subprotocol, which
// the shell hands only to its pages' top frame, so other local programs and
// other sites' pages cannot use the shell as an open proxy. Nothing of an
// address or the secret is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kRelayPath = "/relay";
inline constexpr std::string_view kRelayProtocol = "lumo-relay";      // the subprotocol the shell answers with
inline constexpr std::string_view kRelayTokenPrefix = "lumo-token.";  // + the run's secret, offered beside it

enum RelayClose : uint16_t {
  kRelayEnded = 1000,
  kRelayStatusBase = 4000,  // + an HTTP error status
  kRelayRefused = 4001,
  kRelayLost = 4002,
  kRelayBadAddress = 4003,
};

// A stream address the relay may fetch: plain http, no credentials, nothing
// that could break the request line or a header.
struct StreamAddress {
  std::string host;         // as the resolver takes it (no brackets)
  std::string port;         // decimal
  std::string host_header;  // as the Host header gives it
  std::string target;       // path and query, from "/"
};
// Nothing, with `why` set, for an address the relay does not fetch.
std::optional<StreamAddress> parse_stream_address(std::string_view text, std::string* why);

// The handshake's Sec-WebSocket-Accept for a client's key (RFC 6455).
std::string websocket_accept(std::string_view key);
// One unmasked frame from the server: `opcode` 1 text, 2 binary, 8 close, 10 pong.
std::string websocket_frame(uint8_t opcode, std::string_view payload);
// A close frame with its code and a reason cut to what a close frame holds.
std::string websocket_close(uint16_t code, std::string_view reason);

// The client's frames as they arrive (masked, as RFC 6455 wants of clients).
class WebSocketReader {
 public:
  struct Frame {
    uint8_t opcode;
    std::string payload;
  };
  // Adds received bytes; false once the client broke the protocol (an
  // unmasked frame, or one larger than a relay's control messages need).
  bool feed(std::string_view bytes);
  // The next whole frame, if one has arrived.
  std::optional<Frame> next();

 private:
  std::string pending_;
  bool broken_ = false;
};

// A server's HTTP/1.1 response as it arrives: the head, then its body decoded
// (chunked, a Content-Length, or up to the close).
class HttpResponseReader {
 public:
  enum class State { kHead, kBody, kDone, kBroken };
  // Adds received bytes; the body's bytes among them are appended to `body`.
  State feed(std::string_view bytes, std::string* body);
  // The server closed the connection: the body may end there only when it
  // was read up to the close.
  State closed();
  State state() const { return state_; }
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::string& location() const { return location_; }  // of a redirect

 private:
  enum class Framing { kClose, kLength, kChunked };
  enum class Chunk { kSize, kData, kDataEnd, kTrailer };
  State read_head(std::string* body);
  State read_body(std::string* body);
  State state_ = State::kHead;
  std::string pending_;
  int status_ = 0;
  std::string reason_;
  std::string location_;
  Framing framing_ = Framing::kClose;
  Chunk chunk_ = Chunk::kSize;
  uint64_t left_ = 0;  // of the body (kLength) or of the chunk (kData)
};

// Whether a request head asks for the relay (its path, with an Upgrade to a WebSocket).
bool is_relay_request(std::string_view head);

// The answer to a relay handshake on the loopback server at `port`: the
// "101 Switching Protocols" head when it comes from the application origin,
// offers `token` and is a valid WebSocket handshake; else a status and why.
struct RelayHandshake {
  std::string accepted;  // the 101 head, empty when refused
  int status = 0;
  const char* why = "";  // a static text
};
RelayHandshake relay_handshake(std::string_view head, uint16_t port, std::string_view token);

// A random secret for one run of the shell (hex), from the system's generator.
std::string relay_secret();

// The relays of one server, each on a thread of its own (a stream's reads and
// writes wait on the network, which the server's one thread must not).
// Every relay ends when `stop_fd` becomes readable; the destructor waits for them.
class StreamRelays {
 public:
  static constexpr size_t kMaxRelays = 32;  // a wall of 16, with room for reconnects
  explicit StreamRelays(int stop_fd);
  ~StreamRelays();
  StreamRelays(const StreamRelays&) = delete;
  StreamRelays& operator=(const StreamRelays&) = delete;
  // Takes `client_fd`, sends it `accepted` and relays; `early` is what the
  // client sent after its handshake's head. False (the fd not taken) when
  // kMaxRelays run already or no thread can start.
  bool start(int client_fd, std::string accepted, std::string early);

 private:
  struct Running;
  void reap();  // joins the relays that have ended
  int stop_fd_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Running>> running_;
};
