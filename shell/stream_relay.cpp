/*
 * Relays a plain HTTP stream to one of the application's pages over a WebSocket. The HTTP server
 * that owns the socket first recognises the request with is_relay_request and checks it with
 * relay_handshake; StreamRelays::start then gives the socket to a thread running one Relay. The
 * page's first text message is the stream's address: the Relay parses it, connects, sends a GET,
 * and forwards the answer's body as binary frames until either side ends. WebSocketReader and
 * HttpResponseReader are incremental parsers that keep unfinished input in pending_ between reads.
 * Endings the relay reports reach the page as a close code and a reason.
 */
#include "stream_relay.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "http_answer.h"
#include "log.h"
#include "trusted_certificate.h"

namespace {

constexpr size_t kMaxHead = 16384;           // of a server's response head
constexpr size_t kMaxClientMessage = 8192;   // the address, or a close frame
constexpr int kAddressWaitMs = 10000;        // from the handshake to the address
constexpr int kConnectMs = 10000;            // to the stream's server
constexpr int kClientSendMs = 30000;         // a page that takes nothing for this long has gone
constexpr int kMaxRedirects = 5;
// A full read can become one frame's payload: 65536 bytes is one more than a 16-bit length holds,
// so such a frame takes the 8-byte length form.
constexpr size_t kReadSize = 65536;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Three bytes make four characters, with '=' filling a short last group. The single byte 0x4D
// gives the group 0x4D0000, whose 6-bit pieces are 19 and 16, hence "TQ==". A 20-byte SHA-1 digest
// gives 28 characters, the last one '='.
std::string base64(const unsigned char* bytes, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = uint32_t(bytes[i]) << 16;
    if (i + 1 < length) group |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < length) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < length ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// The items of a comma-separated header value, trimmed.
std::vector<std::string_view> list_items(std::string_view list) {
  // The items are views into the caller's text, so that text must outlive them. An empty list
  // gives one empty item, and "a,,b" gives an empty one in the middle.
  std::vector<std::string_view> items;
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    items.push_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

// Whether the comma-separated header `list` holds `item` (without regard to case).
bool list_has(std::string_view list, std::string_view item) {
  // The lowered copy needs a name here because the views from list_items point into it.
  std::string all = lower(list);
  std::string wanted = lower(item);
  for (std::string_view part : list_items(all)) {
    if (part == wanted) return true;
  }
  return false;
}

// Compares without stopping at the first difference (the secret's length is public).
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); i++) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// Taken from the steady clock, so a change of the system's time neither shortens nor stretches a
// deadline. The values mean something only relative to each other.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<StreamAddress> parse_stream_address(std::string_view text, std::string* why) {
  auto refuse = [&](const char* reason) {
    *why = reason;
    return std::nullopt;
  };
  // Host and target are later pasted into the request's lines. Refusing every byte up to the
  // space, and 0x7f, keeps a line end in the address from starting a header of its own.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return refuse("the address holds a space or a control character");
  }
  if (lower(text.substr(0, 7)) != "http://") return refuse("only http:// addresses are relayed");
  std::string_view rest = text.substr(7);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
  target = target.substr(0, target.find('#'));
  if (authority.find('@') != std::string_view::npos) return refuse("an address with credentials is not relayed");
  StreamAddress out;
  std::string_view port;
  // An IPv6 literal has colons of its own, so the port is looked for only after the closing
  // bracket. The host is stored without brackets, as getaddrinfo takes it, while host_header keeps
  // them.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse("the address's host is not valid");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return refuse("the address's host is not valid");
    if (!after.empty()) port = after.substr(1);
  } else {
    size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return refuse("the address names no host");
  int number = 80;
  if (!port.empty()) {
    // Five digits at most, so the sum below cannot overflow an int; 99999 still gets through here
    // and is stopped by the range check.
    if (port.size() > 5) return refuse("the address's port is not valid");
    number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return refuse("the address's port is not valid");
      number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) return refuse("the address's port is not valid");
  }
  out.port = std::to_string(number);
  // The default port is left out of the Host header: "example.org:80" loses its last three
  // characters. The length of the port as written is used, so "example.org:00080" is cut correctly
  // as well.
  out.host_header = number == 80 ? std::string(authority.substr(0, authority.size() - (port.empty() ? 0 : port.size() + 1)))
                                 : std::string(authority);
  // "example.org:" has a colon but no port, and only the colon is left to remove. The string is
  // not empty here, since an empty host was refused above.
  if (out.host_header.back() == ':') out.host_header.pop_back();
  out.target = target.empty() || target[0] != '/' ? "/" + std::string(target) : std::string(target);
  return out;
}

// Proves to the browser that the handshake was understood: the key, followed by the WebSocket
// standard's fixed GUID, is hashed with SHA-1 and written in base64. The key is used as the text
// received, without decoding it.
std::string websocket_accept(std::string_view key) {
  std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64(digest, sizeof digest);
}

// Builds a server's frame, which carries no mask. The length takes the shortest of three forms: a
// payload of 5 is the byte 5, one of 300 is 126 followed by 0x01 0x2C, and one of 65536 is 127
// followed by eight bytes, highest first.
std::string websocket_frame(uint8_t opcode, std::string_view payload) {
  std::string out;
  out += char(0x80 | opcode);  // the whole message in one frame
  uint64_t length = payload.size();
  if (length < 126) {
    out += char(length);
  } else if (length <= 0xffff) {
    out += char(126);
    out += char(length >> 8);
    out += char(length & 0xff);
  } else {
    out += char(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += char((length >> shift) & 0xff);
  }
  out += payload;
  return out;
}

std::string websocket_close(uint16_t code, std::string_view reason) {
  // A control frame holds 125 bytes: the code and up to 123 of reason, cut
  // before a UTF-8 continuation byte so the reason stays valid text.
  size_t length = std::min<size_t>(reason.size(), 123);
  while (length < reason.size() && length > 0 && (static_cast<unsigned char>(reason[length]) & 0xc0) == 0x80) length--;
  std::string payload;
  // The code goes first, high byte before low: 1000 is 0x03 0xE8.
  payload += char(code >> 8);
  payload += char(code & 0xff);
  payload += reason.substr(0, length);
  return websocket_frame(8, payload);
}

// Adds bytes to the unfinished input; the frames are then taken with next(). Once broken the
// reader stays broken and takes nothing more, so a false here is final.
bool WebSocketReader::feed(std::string_view bytes) {
  if (!broken_) pending_.append(bytes);
  // 14 is the longest frame header: two bytes, eight of extended length and four of mask. This
  // bounds what a page can make the relay hold.
  if (pending_.size() > kMaxClientMessage + 14) broken_ = true;
  return !broken_;
}

// Takes one whole frame off the front of pending_, with its payload unmasked. Nothing is returned
// both when more bytes are needed and when the reader is broken; feed() tells these apart. Callers
// repeat it until it returns nothing, as one read may hold several frames.
std::optional<WebSocketReader::Frame> WebSocketReader::next() {
  if (broken_ || pending_.size() < 2) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(pending_[i]); };
  bool masked = byte(1) & 0x80;
  uint64_t length = byte(1) & 0x7f;
  size_t at = 2;
  if (length == 126) {
    if (pending_.size() < 4) return std::nullopt;
    length = (uint64_t(byte(2)) << 8) | byte(3);
    at = 4;
  } else if (length == 127) {
    broken_ = true;  // no message of ours is that long
    return std::nullopt;
  }
  // A client must mask its frames, so an unmasked one breaks the protocol. The length is judged
  // from the header alone, before the payload has arrived, and its limit also keeps the sums below
  // small.
  if (!masked || length > kMaxClientMessage) {
    broken_ = true;
    return std::nullopt;
  }
  if (pending_.size() < at + 4 + length) return std::nullopt;
  Frame frame{uint8_t(byte(0) & 0x0f), pending_.substr(at + 4, size_t(length))};
  // The four mask bytes stand at `at`, just before the payload, and repeat: payload byte 5 is
  // XORed with mask byte 1. The erase has to come after this loop, which still reads the mask from
  // pending_.
  for (size_t i = 0; i < frame.payload.size(); i++) frame.payload[i] = char(frame.payload[i] ^ pending_[at + (i & 3)]);
  pending_.erase(0, at + 4 + size_t(length));
  return frame;
}

// Appends the decoded body to `body`, without clearing what the caller left there. A read that
// completes the head goes straight on to the body, so body bytes that came with the head are not
// held back, and a Content-Length of 0 is done at once.
HttpResponseReader::State HttpResponseReader::feed(std::string_view bytes, std::string* body) {
  if (state_ == State::kDone || state_ == State::kBroken) return state_;
  pending_.append(bytes);
  if (state_ == State::kHead) state_ = read_head(body);
  if (state_ == State::kBody) state_ = read_body(body);
  return state_;
}

// Called when the server closes its side. Only a body framed by the close itself is complete then;
// a head, a counted body or a chunked body still in progress was cut short. The first test must
// precede the second, which takes each body that is left as finished.
HttpResponseReader::State HttpResponseReader::closed() {
  if (state_ == State::kHead || (state_ == State::kBody && framing_ != Framing::kClose)) state_ = State::kBroken;
  if (state_ == State::kBody) state_ = State::kDone;
  return state_;
}

HttpResponseReader::State HttpResponseReader::read_head(std::string*) {
  for (;;) {
    size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return pending_.size() > kMaxHead ? State::kBroken : State::kHead;
    std::string_view head(pending_.data(), end + 4);
    std::string_view line = head.substr(0, head.find("\r\n"));
    // "HTTP/1.x SSS reason"
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') return State::kBroken;
    int status = 0;
    for (size_t i = 9; i < 12; i++) {
      if (line[i] < '0' || line[i] > '9') return State::kBroken;
      status = status * 10 + (line[i] - '0');
    }
    // The loop looks at pending_ again because the final head may have arrived in the same read as
    // the interim one.
    if (status >= 100 && status < 200) {  // an interim answer: the real one follows
      pending_.erase(0, end + 4);
      continue;
    }
    status_ = status;
    // In "HTTP/1.1 404 Not Found" the digits stand at 9 to 11 and the reason starts at 13. A line
    // with no reason gives an empty one.
    reason_ = line.size() > 13 ? std::string(line.substr(13)) : "";
    location_ = request_header(head, "location", false).value_or("");
    std::string encoding = request_header(head, "transfer-encoding").value_or("");
    std::optional<std::string> length = request_header(head, "content-length");
    // Chunked wins when both headers are present, as HTTP requires; the length is then not even
    // parsed.
    if (list_has(encoding, "chunked")) {
      framing_ = Framing::kChunked;
    } else if (length) {
      framing_ = Framing::kLength;
      left_ = 0;
      // Eighteen digits fit in 64 bits, so left_ cannot overflow.
      if (length->empty() || length->size() > 18) return State::kBroken;
      for (char c : *length) {
        if (c < '0' || c > '9') return State::kBroken;
        left_ = left_ * 10 + uint64_t(c - '0');
      }
    }
    // `head` and `line` are views into pending_ and must not be used after this erase; status,
    // reason and location were copied out before it.
    pending_.erase(0, end + 4);
    // These two statuses have no body whatever their headers say, so waiting for one would be
    // wrong.
    if (status == 204 || status == 304) return State::kDone;
    return State::kBody;
  }
}

HttpResponseReader::State HttpResponseReader::read_body(std::string* body) {
  if (framing_ == Framing::kClose) {
    body->append(pending_);
    pending_.clear();
    return State::kBody;
  }
  if (framing_ == Framing::kLength) {
    size_t take = size_t(std::min<uint64_t>(left_, pending_.size()));
    body->append(pending_, 0, take);
    pending_.clear();  // bytes past the length are not the stream's
    left_ -= take;
    return left_ == 0 ? State::kDone : State::kBody;
  }
  // The chunked form is a small state machine whose place is kept in chunk_ and left_ between
  // calls. "4\r\nabcd\r\n0\r\n\r\n" goes through kSize (4), kData, kDataEnd, kSize (0) and
  // kTrailer, whose empty line is the end. `at` counts the bytes used up; an incomplete line stays
  // in pending_ for the next read.
  size_t at = 0;
  State result = State::kBody;
  while (result == State::kBody) {
    if (chunk_ == Chunk::kData) {
      size_t take = size_t(std::min<uint64_t>(left_, pending_.size() - at));
      body->append(pending_, at, take);
      at += take;
      left_ -= take;
      if (left_ > 0) break;
      chunk_ = Chunk::kDataEnd;
      continue;
    }
    if (chunk_ == Chunk::kDataEnd) {  // the chunk's data ends with a line end, at once
      // Compares as much of the line end as has arrived, possibly nothing. A wrong byte is caught
      // at once, while a lone "\r" waits for the next read.
      size_t have = std::min<size_t>(2, pending_.size() - at);
      if (pending_.compare(at, have, "\r\n", have) != 0) {
        result = State::kBroken;
        break;
      }
      if (have < 2) break;
      at += 2;
      chunk_ = Chunk::kSize;
      continue;
    }
    size_t line_end = pending_.find("\r\n", at);
    if (line_end == std::string::npos) {
      if (pending_.size() - at > 4096) result = State::kBroken;  // no size line is that long
      break;
    }
    std::string_view line(pending_.data() + at, line_end - at);
    at = line_end + 2;
    if (chunk_ == Chunk::kTrailer) {
      if (line.empty()) result = State::kDone;
    } else {  // kSize: hex digits, then extensions after ';'
      uint64_t size = 0;
      size_t digits = 0;
      for (; digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])); digits++) {
        // Fifteen hex digits are 60 bits, so the size cannot overflow.
        if (digits >= 15) return State::kBroken;
        size = size * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(line[digits]))
                                        ? line[digits] - '0'
                                        : std::tolower(static_cast<unsigned char>(line[digits])) - 'a' + 10);
      }
      if (digits == 0) {
        result = State::kBroken;
      } else if (size == 0) {
        // A chunk of size 0 is the last one. Trailer lines may follow it, and they are skipped up
        // to the empty line.
        chunk_ = Chunk::kTrailer;
      } else {
        left_ = size;
        chunk_ = Chunk::kData;
      }
    }
  }
  pending_.erase(0, at);
  return result;
}

// Tells a relay request from the server's other requests by method, path and Upgrade header. A
// query after the path is ignored. Whether the request is allowed is relay_handshake's question.
bool is_relay_request(std::string_view head) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  size_t space = line.find(' ');
  if (space == std::string_view::npos || line.substr(0, space) != "GET") return false;
  std::string_view target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  target = target.substr(0, target.find('?'));
  return target == kRelayPath && list_has(request_header(head, "upgrade").value_or(""), "websocket");
}

// Returns either the whole 101 answer, or an empty one with an error status and its text. Host,
// origin and secret are checked before the WebSocket headers. A missing header reads as an empty
// string, which matches none of the accepted values, so it is refused like a wrong one.
RelayHandshake relay_handshake(std::string_view head, uint16_t port, std::string_view token) {
  std::string port_text = std::to_string(port);
  std::string host = request_header(head, "host").value_or("");
  if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text) {
    return {"", 403, "this server answers only its own loopback origin\n"};
  }
  std::string origin = request_header(head, "origin").value_or("");
  if (origin != "http://127.0.0.1:" + port_text && origin != "http://localhost:" + port_text) {
    return {"", 403, "the relay serves only the application's pages\n"};
  }
  std::string protocols = request_header(head, "sec-websocket-protocol", false).value_or("");
  bool offered = false;
  // The secret travels as one of the offered subprotocols, a prefix followed by the token, because
  // a page's WebSocket call cannot set other headers.
  for (std::string_view item : list_items(protocols)) {
    offered = offered || (item.substr(0, kRelayTokenPrefix.size()) == kRelayTokenPrefix &&
                          same_secret(item.substr(kRelayTokenPrefix.size()), token));
  }
  // An empty token means that relay_secret got no random bytes. Without the first test an item
  // holding just the prefix would match it.
  if (token.empty() || !offered || !list_has(protocols, kRelayProtocol)) {
    return {"", 403, "the relay needs the run's secret\n"};
  }
  std::optional<std::string> key = request_header(head, "sec-websocket-key", false);
  if (!key || key->empty() || request_header(head, "sec-websocket-version") != "13" ||
      !list_has(request_header(head, "connection").value_or(""), "upgrade")) {
    return {"", 400, "not a WebSocket handshake\n"};
  }
  // The answer picks kRelayProtocol, which was checked to be among the offers, and so does not
  // repeat the item that carries the secret.
  return {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
              websocket_accept(*key) + "\r\nSec-WebSocket-Protocol: " + std::string(kRelayProtocol) + "\r\n\r\n",
          101, ""};
}

// Sixteen random bytes written as 32 hex digits, which can stand in a subprotocol name as they
// are. The loop is there because getrandom may be interrupted or give fewer bytes than asked for.
std::string relay_secret() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";  // no secret: the relay refuses every handshake
    got += size_t(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

namespace {

// One relayed stream: the page's WebSocket, and the connection to the stream's
// server. Runs on its own thread until either side ends or the server stops.
class Relay {
 public:
  // Takes over `client`, which the destructor closes. `stop_fd` is only watched: the other relays
  // share it, so it must stay open.
  Relay(int client, int stop_fd) : client_(client), stop_fd_(stop_fd) {}
  ~Relay() {
    if (upstream_ >= 0) close(upstream_);
    close(client_);
  }

  // `accepted` is the handshake's answer, sent from here so that a slow page holds up only its own
  // thread. `early` holds bytes the page sent behind its handshake; they were already read from
  // the socket, so polling would not report them again.
  void run(const std::string& accepted, const std::string& early) {
    reader_.feed(early);
    // The page's socket turns blocking, with a bound on how long a send may wait.
    fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) & ~O_NONBLOCK);
    // The bound works only on a blocking socket. Reads are not affected, since each recv asks for
    // MSG_DONTWAIT itself.
    timeval bound{kClientSendMs / 1000, 0};
    setsockopt(client_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (!send_client(accepted)) return;
    std::optional<std::string> address = read_address();
    if (!address) return;
    // One turn for each server asked. relay_body returns an address only for a redirect, and in
    // all other cases the relay has ended.
    for (int redirects = 0;; redirects++) {
      std::string why;
      std::optional<StreamAddress> stream = parse_stream_address(*address, &why);
      if (!stream) {
        end(kRelayBadAddress, "invalid address: " + why);
        return;
      }
      if (!connect_upstream(*stream)) return;
      std::optional<std::string> next = relay_body(*stream);
      if (!next) return;
      // A server elsewhere may not send the relay to this machine's own
      // services, which no page could have read through the web view.
      std::optional<StreamAddress> target = parse_stream_address(*next, &why);
      // The page may name a local server itself, and a local server may redirect to another. A
      // `next` that does not parse, such as an https one, passes this test but cannot be connected
      // to, because the next turn parses it again.
      if (target && loopback_host(target->host) && !loopback_host(stream->host)) {
        end(kRelayBadAddress, "invalid address: a redirect to this machine is not followed");
        return;
      }
      // Five redirects are followed; a sixth gets this answer.
      if (redirects == kMaxRedirects) {
        end(kRelayBadAddress, "invalid address: too many redirects");
        return;
      }
      address = next;
    }
  }

 private:
  // Sends everything or reports failure, since send may take only part. All writes to the page
  // come from this one thread, so a pong cannot land in the middle of a data frame.
  bool send_client(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // gone, or took nothing for kClientSendMs
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }

  void end(uint16_t code, std::string_view reason) { send_client(websocket_close(code, reason)); }
  // Lets a caller that returns an optional close the stream and return nothing in one statement.
  std::nullopt_t finish(uint16_t code, std::string_view reason) {
    end(code, reason);
    return std::nullopt;
  }

  // Waits for the page, the server's connection (`events` on it) or the stop,
  // up to `timeout_ms`. Returns which: 0 nothing, 1 the page, 2 the server, -1 stop.
  int wait(short events, int timeout_ms) {
    pollfd watched[3] = {{stop_fd_, POLLIN, 0}, {client_, POLLIN, 0}, {upstream_, events, 0}};
    // The server is left out while there is no connection or no event is wanted; the page and the
    // stop are watched in either case.
    int n = poll(watched, upstream_ >= 0 && events ? 3 : 2, timeout_ms);
    // A failed poll counts as a stop, so the loops around this cannot spin on it. An interrupted
    // one reads as "nothing".
    if (n < 0 && errno != EINTR) return -1;
    if (n <= 0) return 0;
    // The stop comes first and the page second, so a server that keeps sending cannot hide either.
    // Any revents counts, a hang-up or an error too; the recv that follows finds out which.
    if (watched[0].revents) return -1;
    if (watched[1].revents) return 1;
    return 2;
  }

  // Reads the page's frames; false when it closed or broke the protocol.
  bool take_client_frames() {
    char buffer[4096];
    ssize_t n = recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0 || !reader_.feed(std::string_view(buffer, size_t(n)))) return false;
    return take_frames();
  }

  // Answers the frames read so far; false when the page closed.
  bool take_frames() {
    // A close is answered with its own two-byte code, and a ping (9) with a pong (10) of the same
    // payload. Only the first text message (1) sets the address; later ones and all other frames
    // are dropped.
    while (std::optional<WebSocketReader::Frame> frame = reader_.next()) {
      if (frame->opcode == 8) {
        send_client(websocket_frame(8, frame->payload.substr(0, 2)));
        return false;
      }
      if (frame->opcode == 9) send_client(websocket_frame(10, frame->payload));
      if (frame->opcode == 1 && !address_) address_ = frame->payload;
    }
    return true;
  }

  std::optional<std::string> read_address() {
    // The deadline is fixed once, so a page that sends only pings cannot extend it.
    int64_t deadline = now_ms() + kAddressWaitMs;
    // Looks at the early bytes before the first wait, as the address may already be among them.
    if (!take_frames()) return std::nullopt;
    while (!address_) {
      int64_t left = deadline - now_ms();
      if (left <= 0 || wait(0, int(left)) != 1 || !take_client_frames()) return std::nullopt;
    }
    return address_;
  }

  // Tries each address the host name resolves to, under one common deadline, then sends the
  // request. When false, the relay is over: a refused connection has been told to the page, while
  // a stop or a page that left gets no message.
  bool connect_upstream(const StreamAddress& stream) {
    // After a redirect the former server's connection is still open here.
    if (upstream_ >= 0) close(upstream_);
    upstream_ = -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(stream.host.c_str(), stream.port.c_str(), &hints, &found) != 0 || !found) {
      end(kRelayRefused, "connection refused");
      return false;
    }
    int64_t deadline = now_ms() + kConnectMs;
    for (addrinfo* a = found; a && upstream_ < 0; a = a->ai_next) {
      int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) continue;
      // Stored before the connection stands, because wait() watches upstream_ and the destructor
      // closes it on the early returns.
      upstream_ = fd;
      if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
        close(fd);
        upstream_ = -1;
        continue;
      }
      for (;;) {
        int64_t left = deadline - now_ms();
        int which = left > 0 ? wait(POLLOUT, int(left)) : 0;
        if (which == -1 || (which == 1 && !take_client_frames())) {  // stopped, or the page went
          freeaddrinfo(found);
          return false;
        }
        // The page only sent a frame, such as a ping, which has been answered. The connection is
        // still pending.
        if (which == 1) continue;
        int failure = 0;
        socklen_t size = sizeof failure;
        // A writable socket only says that the attempt is over; SO_ERROR says how. 0 from wait()
        // means that the time ran out. Either failure moves on to the next address.
        if (which == 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
          close(fd);
          upstream_ = -1;
        }
        break;
      }
    }
    freeaddrinfo(found);
    if (upstream_ < 0) {
      end(kRelayRefused, "connection refused");
      return false;
    }
    std::string request = "GET " + stream.target + " HTTP/1.1\r\nHost: " + stream.host_header +
                          "\r\nUser-Agent: LumoPlayer\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    // The request is small and the connection new: it goes at once.
    if (send(upstream_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      end(kRelayRefused, "connection refused");
      return false;
    }
    return true;
  }

  // Relays the server's answer. Returns the next address for a redirect;
  // nothing once the relay has ended.
  std::optional<std::string> relay_body(const StreamAddress& current) {
    HttpResponseReader response;
    std::string body;
    std::string buffer(kReadSize, '\0');
    for (;;) {
      // No time limit: a live stream may be silent for long. The wait ends with the server, the
      // page or the stop.
      int which = wait(POLLIN, -1);
      if (which == -1) return std::nullopt;
      if (which == 1) {
        if (!take_client_frames()) return std::nullopt;
        continue;
      }
      ssize_t n = recv(upstream_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      // Taken before the new bytes are fed, so the block below judges the status once, in the turn
      // where the head is finished or has failed.
      bool had_head = response.state() != HttpResponseReader::State::kHead;
      HttpResponseReader::State state =
          n > 0 ? response.feed(std::string_view(buffer.data(), size_t(n)), &body)
                : n == 0 ? response.closed() : HttpResponseReader::State::kBroken;  // a reset ends nothing cleanly
      if (!had_head) {
        if (state == HttpResponseReader::State::kHead) continue;
        // No answer at all, as fetch takes it: no server that answers.
        if (response.status() == 0) return finish(kRelayRefused, "connection refused");
        int status = response.status();
        if (status >= 300 && status < 400 && !response.location().empty()) return redirect_target(response.location(), current);
        // Tells the page the status in two ways: a 404 gives the code kRelayStatusBase + 404 and
        // the reason "HTTP 404 Not Found". The error's body is not relayed.
        if (status < 200 || status > 299) {
          std::string words = "HTTP " + std::to_string(status) + (response.reason().empty() ? "" : " " + response.reason());
          return finish(uint16_t(kRelayStatusBase + status), words);
        }
      }
      // Goes before the tests of the state, so the last bytes reach the page ahead of the close.
      // The send may block, and meanwhile nothing more is read from the server: a slow page slows
      // the stream instead of filling memory.
      if (!body.empty()) {
        if (!send_client(websocket_frame(2, body))) return std::nullopt;
        body.clear();
      }
      if (state == HttpResponseReader::State::kDone) return finish(kRelayEnded, "the stream ended");
      if (state == HttpResponseReader::State::kBroken) return finish(kRelayLost, "connection lost");
    }
  }

  // A redirect's Location, made absolute against the address it answered.
  std::optional<std::string> redirect_target(const std::string& location, const StreamAddress& current) {
    // The caller has made sure that `location` is not empty, which location[0] below relies on. An
    // https address is passed on as it is, and parse_stream_address refuses it with its own
    // reason.
    if (lower(location.substr(0, 7)) == "http://" || lower(location.substr(0, 8)) == "https://") return location;
    // Only a path from the root can be joined on. "//other/x" names another host, and "next" would
    // need the current path; both end the relay.
    if (location[0] != '/' || (location.size() > 1 && location[1] == '/')) {
      return finish(kRelayBadAddress, "invalid address: a redirect the relay cannot follow");
    }
    return "http://" + current.host_header + location;
  }

  int client_;
  int stop_fd_;
  int upstream_ = -1;
  WebSocketReader reader_;
  std::optional<std::string> address_;  // the page's one message
};

}  // namespace

// One stream's thread and its mark of being finished. The thread writes `done` through a plain
// pointer, so this must not be destroyed before the thread is joined.
struct StreamRelays::Running {
  std::thread thread;
  std::atomic<bool> done{false};
};

StreamRelays::StreamRelays(int stop_fd) : stop_fd_(stop_fd) {}

// stop_fd has to be readable by now, or the joins last until the streams end by themselves.
// Holding the lock is no obstacle, because the relay threads do not take it.
StreamRelays::~StreamRelays() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& running : running_) running->thread.join();
}

// Joins the threads that have finished and forgets them. `done` is the last thing a thread sets,
// so these joins hardly wait. The caller must hold mutex_.
void StreamRelays::reap() {
  for (auto it = running_.begin(); it != running_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

// Starts a relay for a socket whose handshake was accepted. From the moment the Relay is built on
// the new thread it owns client_fd; a refusal at the limit leaves the socket untouched. Finished
// relays are cleared first, so they do not count towards kMaxRelays.
bool StreamRelays::start(int client_fd, std::string accepted, std::string early) {
  std::lock_guard<std::mutex> lock(mutex_);
  reap();
  if (running_.size() >= kMaxRelays) return false;
  try {
    auto running = std::make_unique<Running>();
    // The object stays at this address when the unique_ptr is moved into running_, so the thread
    // can keep the pointer.
    Running* self = running.get();
    int stop_fd = stop_fd_;
    running->thread = std::thread([self, client_fd, stop_fd, accepted = std::move(accepted), early = std::move(early)] {
      // An exception that left the thread's function would end the whole program. Here it costs
      // one stream, and the Relay's destructor has closed both sockets before `done` is set.
      try {
        Relay(client_fd, stop_fd).run(accepted, early);
      } catch (const std::exception& failure) {
        shell_log("relay: a stream failed: %s", failure.what());
      }
      self->done = true;
    });
    running_.push_back(std::move(running));
    return true;
  } catch (const std::exception& failure) {
    shell_log("relay: cannot start a stream's thread: %s", failure.what());
    return false;
  }
}
