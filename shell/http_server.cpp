#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <vector>

#include "log.h"

namespace {

constexpr size_t kMaxHead = 16384;
constexpr int kDescriptorPauseMs = 100;  // out of descriptors: wait for some to close

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One accepted connection: reading its head, then sending its answer.
struct Connection {
  int fd;
  int64_t deadline;  // for the head, then for the whole answer
  std::string head;
  bool answering = false;
  HttpAnswer answer{};
  std::string response_head;
  size_t sent = 0;  // of response_head, then of the body
};

void close_connection(Connection& connection) {
  if (connection.fd >= 0) close(connection.fd);
  connection.fd = -1;
}

// The relay's side of the server: its secret and its running streams.
struct RelayGate {
  const std::string& secret;
  StreamRelays* relays;  // none: /relay is a page path like any other
};

HttpAnswer refusal(int status, const char* why) { return {status, "text/plain", why, false, nullptr, {}}; }

// The answer to a whole request head; a relay handshake that is accepted
// hands the connection to the relay (its fd is then -1 here).
HttpAnswer answer_head(Connection& c, size_t head_end, const Bundle& bundle, uint16_t port, const RelayGate& relay) {
  std::string_view head = std::string_view(c.head).substr(0, head_end);
  if (!relay.relays || !is_relay_request(head)) return http_answer(bundle, head, port);
  RelayHandshake handshake = relay_handshake(head, port, relay.secret);
  if (handshake.accepted.empty()) return refusal(handshake.status, handshake.why);
  if (!relay.relays->start(c.fd, std::move(handshake.accepted), c.head.substr(head_end))) {
    return refusal(503, "too many relayed streams\n");
  }
  c.fd = -1;
  return refusal(101, "");
}

// Reads what has arrived; once the head is whole, its answer is ready to send.
// False when the connection is done with.
bool read_head(Connection& c, const Bundle& bundle, uint16_t port, const RelayGate& relay, int send_ms, int64_t now) {
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;  // closed or failed before the head ended
    c.head.append(buffer, size_t(n));
    size_t end = c.head.find("\r\n\r\n");
    if (end != std::string::npos || c.head.size() >= kMaxHead) {
      c.answer = end == std::string::npos ? refusal(400, "bad request\n")
                                          : answer_head(c, end + 4, bundle, port, relay);
      if (c.fd < 0) return false;  // the relay has it
      c.response_head = http_response_head(c.answer);
      c.head.clear();
      c.head.shrink_to_fit();
      c.answering = true;
      c.deadline = now + send_ms;
      return true;
    }
  }
}

// Sends what the socket takes of the head and body. False when all is sent
// or the peer has gone.
bool send_answer(Connection& c) {
  std::string_view body = c.answer.head_only ? std::string_view() : c.answer.body;
  size_t total = c.response_head.size() + body.size();
  while (c.sent < total) {
    iovec parts[2];
    int count = 0;
    if (c.sent < c.response_head.size()) {
      parts[count++] = {c.response_head.data() + c.sent, c.response_head.size() - c.sent};
      parts[count++] = {const_cast<char*>(body.data()), body.size()};
    } else {
      size_t offset = c.sent - c.response_head.size();
      parts[count++] = {const_cast<char*>(body.data()) + offset, body.size() - offset};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    ssize_t n = sendmsg(c.fd, &message, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;
    c.sent += size_t(n);
  }
  return false;
}

}  // namespace

LoopbackServer::~LoopbackServer() {
  stop();
  if (background_.joinable()) background_.join();
  relays_.reset();
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
  }
  if (listener_ >= 0) close(listener_);
}

bool LoopbackServer::start(uint16_t first_port, int tries, std::string* error) {
  if (wake_[0] < 0 && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot make the server's wake-up pipe: ") + std::strerror(errno);
    return false;
  }
  for (int i = 0; i < (first_port ? tries : 1); i++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(first_port ? uint16_t(first_port + i) : 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, SOMAXCONN) == 0) {
      socklen_t length = sizeof address;
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      listener_ = fd;
      port_ = ntohs(address.sin_port);
      return true;
    }
    close(fd);
  }
  *error = std::string("cannot listen on the loopback interface: ") + std::strerror(errno);
  return false;
}

std::string LoopbackServer::enable_relay() {
  relay_secret_ = relay_secret();
  if (!relays_) relays_ = std::make_unique<StreamRelays>(wake_[0]);
  return relay_secret_;
}

void LoopbackServer::stop() {
  if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
}

void LoopbackServer::serve_forever() {
  std::deque<Connection> open;  // oldest first
  std::vector<pollfd> watched;
  int64_t accept_paused_until = 0;
  const RelayGate gate{relay_secret_, relays_.get()};
  for (;;) {
    try {
      int64_t now = now_ms();
      watched.clear();
      watched.push_back({wake_[0], POLLIN, 0});
      bool accepting = now >= accept_paused_until;
      watched.push_back({accepting ? listener_ : -1, POLLIN, 0});
      int64_t next_deadline = accepting ? INT64_MAX : accept_paused_until;
      for (const Connection& c : open) {
        watched.push_back({c.fd, short(c.answering ? POLLOUT : POLLIN), 0});
        next_deadline = std::min(next_deadline, c.deadline);
      }
      int timeout = next_deadline == INT64_MAX ? -1 : int(std::max<int64_t>(0, std::min<int64_t>(next_deadline - now, 60000)));
      if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
        shell_log("bundle server: poll failed: %s", std::strerror(errno));
        return;
      }
      if (watched[0].revents) break;  // stop()
      now = now_ms();

      for (size_t i = 0; i < open.size(); i++) {
        Connection& c = open[i];
        short events = watched[i + 2].revents;
        bool keep = now < c.deadline;
        try {
          if (keep && events && !c.answering) keep = read_head(c, bundle_, port_, gate, limits_.send_ms, now);
          if (keep && c.answering && (events || c.sent == 0)) keep = send_answer(c);
        } catch (const std::exception& failure) {
          shell_log("bundle server: a connection failed: %s", failure.what());
          keep = false;
        }
        if (!keep) close_connection(c);
      }
      for (auto it = open.begin(); it != open.end();) it = it->fd < 0 ? open.erase(it) : it + 1;

      if (accepting && watched[1].revents) {
        for (;;) {
          int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
              accept_paused_until = now + kDescriptorPauseMs;
            }
            break;  // EAGAIN: all taken; others (ECONNABORTED) concern only that one
          }
          // Full: the oldest goes. The web view's requests are answered at once,
          // so the oldest is the one that holds a place longest.
          if (open.size() >= limits_.connections) {
            close_connection(open.front());
            open.pop_front();
          }
          try {
            open.push_back(Connection{fd, now + limits_.head_ms});
          } catch (...) {
            close(fd);
            throw;
          }
        }
      }
    } catch (const std::exception& failure) {
      // No memory for one more connection's record: the newest is dropped, the
      // rest are served on.
      shell_log("bundle server: %s", failure.what());
      if (!open.empty()) {
        close_connection(open.back());
        open.pop_back();
      }
    }
  }
  for (Connection& c : open) close_connection(c);
}

bool LoopbackServer::serve_in_background(std::string* error) {
  try {
    background_ = std::thread([this] { serve_forever(); });
    return true;
  } catch (const std::exception& failure) {
    *error = std::string("cannot start the bundle server's thread: ") + failure.what();
    return false;
  }
}
