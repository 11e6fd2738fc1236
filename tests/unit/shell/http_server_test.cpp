// The loopback server under abuse, over real sockets: heads that never end,
// more connections than it keeps, heads sent a byte at a time. It stays on one
// thread and keeps answering. (What the flood costs is measured by
// bench/flood.sh.)
#ifndef _WIN32  // the Windows shell serves through the web view, not a port

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "http_server.h"
#include "loopback_client.h"

const Bundle& sample_bundle();

namespace {

int threads_of_this_process() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

void send_text(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Everything the server sends until it closes the connection.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, size_t(n));
  return out;
}

std::string get(uint16_t port, const std::string& path, const std::string& extra_headers = "") {
  int fd = connect_to(port);
  send_text(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_headers + "\r\n");
  std::string answer = read_all(fd);
  close(fd);
  return answer;
}

}  // namespace

TEST(LoopbackServer, HalfSentHeadsBeyondItsLimitAddNoThreadAndThePageIsStillAnswered) {
  LoopbackServer server(sample_bundle());
  std::string error;
  ASSERT_TRUE(server.start(0, 1, &error)) << error;
  ASSERT_TRUE(server.serve_in_background(&error)) << error;
  ASSERT_EQ(get(server.port(), "/chat").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  int threads = threads_of_this_process();

  std::vector<int> stalled;
  for (int i = 0; i < 300; i++) {  // several times the limit of open connections
    stalled.push_back(connect_to(server.port()));
    send_text(stalled.back(), "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:");
  }
  std::string answer = get(server.port(), "/chat");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("<title>chat</title>"), std::string::npos);
  EXPECT_NE(answer.find("Cross-Origin-Resource-Policy: same-origin\r\n"), std::string::npos);
  EXPECT_EQ(threads_of_this_process(), threads) << "one thread answers every connection";

  // The oldest gave way to the newer: the first connection was closed
  // unanswered. The read waits for the server to close it; that close is an
  // end of stream, or a reset when the server took and closed the connection
  // before reading what it had been sent (a loaded machine's server thread
  // accepts the whole backlog at once) — never the read's time-out.
  char byte;
  errno = 0;
  ssize_t got = recv(stalled.front(), &byte, 1, 0);
  int why = errno;
  EXPECT_TRUE(got == 0 || (got < 0 && why == ECONNRESET)) << "read " << got << ": " << std::strerror(why);
  for (int fd : stalled) close(fd);
}

TEST(LoopbackServer, AHeadSentAByteAtATimeIsClosedAtTheHeadDeadline) {
  ServerLimits limits;
  limits.head_ms = 300;
  LoopbackServer server(sample_bundle(), limits);
  std::string error;
  ASSERT_TRUE(server.start(0, 1, &error)) << error;
  ASSERT_TRUE(server.serve_in_background(&error)) << error;
  int fd = connect_to(server.port());
  const std::string head = "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\nX-Long: ";
  bool closed = false;
  // Each byte comes well within any per-read limit; the head as a whole never ends.
  for (size_t i = 0; i < 2000 && !closed; i++) {
    send_text(fd, i < head.size() ? head.substr(i, 1) : "x");
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 20) > 0) {
      char byte;
      closed = recv(fd, &byte, 1, 0) <= 0;
    }
  }
  EXPECT_TRUE(closed);
  close(fd);
  EXPECT_EQ(get(server.port(), "/chat").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(LoopbackServer, RefusesRequestsThatBrowsersMarkAsFromAnotherSite) {
  LoopbackServer server(sample_bundle());
  std::string error;
  ASSERT_TRUE(server.start(0, 1, &error)) << error;
  ASSERT_TRUE(server.serve_in_background(&error)) << error;
  struct Case {
    const char* header;
    const char* status_line;
  };
  const Case cases[] = {
      {"", "HTTP/1.1 200 OK\r\n"},
      {"Sec-Fetch-Site: same-origin\r\n", "HTTP/1.1 200 OK\r\n"},
      {"Sec-Fetch-Site: none\r\n", "HTTP/1.1 200 OK\r\n"},  // typed in, or the window's own start
      {"Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {"sec-fetch-site:  Cross-Site \r\n", "HTTP/1.1 403 Forbidden\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(get(server.port(), "/LumoPlayer.min.js", c.header).rfind(c.status_line, 0), 0u);
  }
}

#endif
