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

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

HttpAnswer plain(int status, const char* text) { return {status, "text/plain", text, false}; }

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
  }
}

void answer_connection(const Bundle* bundle, int fd, uint16_t port) {
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, size_t(n));
  }
  HttpAnswer answer = head.find("\r\n\r\n") == std::string::npos ? plain(400, "bad request\n")
                                                                   : http_answer(*bundle, head, port);
  std::string bytes = http_response_bytes(answer);
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  close(fd);
}

}  // namespace

HttpAnswer http_answer(const Bundle& bundle, std::string_view head, uint16_t port) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  size_t first_space = line.find(' ');
  size_t second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return plain(400, "bad request\n");
  }
  std::string_view method = line.substr(0, first_space);
  std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);

  std::string host;
  for (size_t pos = head.find("\r\n"); pos != std::string_view::npos && pos + 2 < head.size();) {
    size_t end = head.find("\r\n", pos + 2);
    std::string_view header = head.substr(pos + 2, end == std::string_view::npos ? std::string_view::npos : end - pos - 2);
    size_t colon = header.find(':');
    if (colon != std::string_view::npos && lower(trim(header.substr(0, colon))) == "host") {
      host = lower(trim(header.substr(colon + 1)));
    }
    pos = end;
  }
  std::string port_text = std::to_string(port);
  if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text) {
    return plain(403, "this server answers only its own loopback origin\n");
  }
  if (method != "GET" && method != "HEAD") return plain(405, "only GET and HEAD\n");
  if (target.rfind("http://", 0) == 0) {  // absolute form: keep the path
    size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  auto file = bundle_serve(bundle, target);
  if (!file) return plain(404, "not found\n");
  HttpAnswer answer{200, file->media_type, std::string(file->bytes.begin(), file->bytes.end()), method == "HEAD"};
  return answer;
}

std::string http_response_bytes(const HttpAnswer& answer) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
  out += "Content-Type: " + answer.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  out += "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  if (!answer.head_only) out += answer.body;
  return out;
}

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
  std::thread([this] { serve_forever(); }).detach();
}
