/*
 * Listens on the loopback interface and gives each accepted connection one response on a detached
 * thread, then closes it. start must succeed before either serve method, because the accept loop
 * reads the listener and port it sets. A connection thread owns its descriptor and shares nothing
 * but the bundle with the others.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

constexpr size_t kMaxHead = 16384;

void answer_connection(const Bundle* bundle, int fd, uint16_t port) {
  // The ten seconds apply to each recv, not to the whole request; when they run out, recv fails
  // and the loop below ends.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buffer[4096];
  // The whole head is searched each time because the blank line may be split between two reads.
  // The limit is tested before a read, so the head can end up to 4095 bytes past it.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, size_t(n));
  }
  HttpAnswer answer = head.find("\r\n\r\n") == std::string::npos ? HttpAnswer{400, "text/plain", "bad request\n", false}
                                                                   : http_answer(*bundle, head, port);
  std::string bytes = http_response_bytes(answer);
  // send may take only part of the bytes. MSG_NOSIGNAL turns a connection closed by the client
  // into an error here instead of a SIGPIPE that would end the process.
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  close(fd);
}

}  // namespace

LoopbackServer::~LoopbackServer() {
  if (listener_ >= 0) close(listener_);
}

bool LoopbackServer::start(uint16_t first_port, int tries, std::string* error) {
  for (int i = 0; i < (first_port ? tries : 1); i++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(first_port ? uint16_t(first_port + i) : 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 64) == 0) {
      socklen_t length = sizeof address;
      // With port 0 the system picks the port, so the real one is read back.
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

void LoopbackServer::serve_forever() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) usleep(100000);  // out of descriptors: let some close
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;
    }
    std::thread(answer_connection, &bundle_, fd, port_).detach();
  }
}

void LoopbackServer::serve_in_background() {
  // The thread keeps using this object, which must therefore outlive it.
  std::thread([this] { serve_forever(); }).detach();
}
