// The stream relay's parts (stream_relay.h): which addresses it fetches, the
// WebSocket handshake and frames, a server's response read in pieces of
// every size, who may open it, and that its streams end with the server. The
// relay end to end (bytes and typed errors against a direct fetch) is in
// tests/web/errors.test.mjs; sixteen tiles through it in tests/e2e.
#ifndef _WIN32  // the Windows shell serves through the web view, not a port

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ifaddrs.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "loopback_client.h"
#include "stream_relay.h"

const Bundle& sample_bundle();

namespace {

std::string masked(uint8_t opcode, const std::string& payload) {
  std::string out;
  out += char(0x80 | opcode);
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  if (payload.size() < 126) {
    out += char(0x80 | payload.size());
  } else {
    out += char(0x80 | 126);
    out += char(payload.size() >> 8);
    out += char(payload.size() & 0xff);
  }
  out.append(mask, 4);
  for (size_t i = 0; i < payload.size(); i++) out += char(payload[i] ^ mask[i & 3]);
  return out;
}

int listen_loopback(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, 16);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// An IPv4 address of this machine that is not loopback, or empty.
std::string outside_address() {
  ifaddrs* all = nullptr;
  std::string found;
  if (getifaddrs(&all) != 0) return found;
  for (ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  freeifaddrs(all);
  return found;
}

std::string handshake(uint16_t port, const std::string& secret) {
  std::string p = std::to_string(port);
  return "GET /relay HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: lumo-relay, lumo-token." +
         secret + "\r\n\r\n";
}

}  // namespace

TEST(StreamRelay, FetchesOnlyPlainHttpAddressesThatCannotBreakItsRequest) {
  struct Case {
    const char* address;
    const char* host;
    const char* port;
    const char* host_header;
    const char* target;
  };
  const Case fetched[] = {
      {"http://127.0.0.1:8080/live/a.flv?x=1", "127.0.0.1", "8080", "127.0.0.1:8080", "/live/a.flv?x=1"},
      {"HTTP://Camera.Local/live", "Camera.Local", "80", "Camera.Local", "/live"},
      {"http://cam:80/a", "cam", "80", "cam", "/a"},
      {"http://cam", "cam", "80", "cam", "/"},
      {"http://cam?x=1#frag", "cam", "80", "cam", "/?x=1"},
      {"http://[::1]:9000/a.flv", "::1", "9000", "[::1]:9000", "/a.flv"},
  };
  for (const Case& c : fetched) {
    std::string why;
    std::optional<StreamAddress> address = parse_stream_address(c.address, &why);
    ASSERT_TRUE(address) << c.address << ": " << why;
    EXPECT_EQ(address->host, c.host) << c.address;
    EXPECT_EQ(address->port, c.port) << c.address;
    EXPECT_EQ(address->host_header, c.host_header) << c.address;
    EXPECT_EQ(address->target, c.target) << c.address;
  }
  const char* refused[] = {"https://cam/a.flv",  "ws://cam/a.flv",       "http://user:pw@cam/a", "http:///a",
                           "http://cam:0/a",     "http://cam:65536/a",   "http://cam:8x/a",      "http://[::1/a",
                           "http://cam/a b",     "http://cam/a\r\nX: y", "file:///etc/passwd",   ""};
  for (const char* text : refused) {
    std::string why;
    EXPECT_FALSE(parse_stream_address(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(StreamRelay, WebSocketHandshakeAndFrames) {
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");  // RFC 6455's example
  struct Case {
    size_t length;
    std::string head;
  };
  const Case frames[] = {{0, std::string("\x82\x00", 2)},
                         {125, "\x82\x7d"},
                         {126, std::string("\x82\x7e\x00\x7e", 4)},
                         {65535, "\x82\x7e\xff\xff"},
                         {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)}};
  for (const Case& c : frames) {
    std::string frame = websocket_frame(2, std::string(c.length, 'x'));
    EXPECT_EQ(frame.substr(0, c.head.size()), c.head) << c.length;
    EXPECT_EQ(frame.size(), c.head.size() + c.length) << c.length;
  }
  // A reason is cut to what a close frame holds, never inside a character.
  std::string close = websocket_close(4404, "HTTP 404 " + std::string(200, 'x'));
  EXPECT_EQ(close.substr(0, 4), std::string("\x88\x7d\x11\x34", 4));
  std::string accented;
  for (int i = 0; i < 70; i++) accented += "\xc3\xa9";  // é, two bytes each
  std::string cut = websocket_close(4002, accented);
  EXPECT_EQ(cut.size(), 2u + 2u + 122u);
}

TEST(StreamRelay, ReadsTheClientsMaskedFramesArrivingInAnyPieces) {
  std::string bytes = masked(1, "http://cam/a.flv") + masked(9, "ping") + masked(1, std::string(300, 'y')) +
                      masked(8, std::string("\x03\xe8", 2));
  for (size_t piece = 1; piece <= bytes.size(); piece *= 3) {
    WebSocketReader reader;
    std::vector<WebSocketReader::Frame> got;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      ASSERT_TRUE(reader.feed(std::string_view(bytes).substr(at, piece)));
      while (auto frame = reader.next()) got.push_back(*frame);
    }
    ASSERT_EQ(got.size(), 4u) << piece;
    EXPECT_EQ(got[0].opcode, 1);
    EXPECT_EQ(got[0].payload, "http://cam/a.flv");
    EXPECT_EQ(got[1].opcode, 9);
    EXPECT_EQ(got[2].payload, std::string(300, 'y'));
    EXPECT_EQ(got[3].opcode, 8);
  }
  WebSocketReader unmasked;
  unmasked.feed(websocket_frame(1, "http://cam/a.flv"));
  EXPECT_FALSE(unmasked.next()) << "a client's frame must be masked";
  EXPECT_FALSE(unmasked.feed("x"));
}

TEST(StreamRelay, ReadsAServersResponseInPiecesOfEverySize) {
  struct Case {
    const char* what;
    std::string response;
    std::string body;
    HttpResponseReader::State end;   // after the last byte
    HttpResponseReader::State shut;  // when the server then closes
  };
  using S = HttpResponseReader::State;
  const Case cases[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nFLV\r\nA;ext=1\r\n0123456789\r\n0\r\nX: y\r\n\r\n",
       "FLV0123456789", S::kDone, S::kDone},
      {"chunked, cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nFLV", "FLV", S::kBody, S::kBroken},
      {"a chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nFLVxx", "FLV", S::kBroken,
       S::kBroken},
      {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nFLV12", "FLV12", S::kDone, S::kDone},
      {"a length, cut", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nFLV12", "FLV12", S::kBody, S::kBroken},
      {"up to the close", "HTTP/1.0 200 OK\r\n\r\nFLV12", "FLV12", S::kBody, S::kDone},
      {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nFLV", "FLV",
       S::kDone, S::kDone},
      {"no head", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", "", S::kHead, S::kBroken},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "", S::kBroken, S::kBroken},
  };
  for (const Case& c : cases) {
    for (size_t piece = 1; piece <= c.response.size(); piece++) {
      HttpResponseReader reader;
      std::string body;
      for (size_t at = 0; at < c.response.size(); at += piece) reader.feed(std::string_view(c.response).substr(at, piece), &body);
      EXPECT_EQ(reader.state(), c.end) << c.what << ", pieces of " << piece;
      if (c.end != S::kBroken) EXPECT_EQ(body, c.body) << c.what << ", pieces of " << piece;
      EXPECT_EQ(reader.closed(), c.shut) << c.what;
    }
  }
  HttpResponseReader redirect;
  std::string body;
  redirect.feed("HTTP/1.1 302 Found\r\nLocation: /Other/Path?Q=1\r\nContent-Length: 0\r\n\r\n", &body);
  EXPECT_EQ(redirect.status(), 302);
  EXPECT_EQ(redirect.reason(), "Found");
  EXPECT_EQ(redirect.location(), "/Other/Path?Q=1");
}

TEST(StreamRelay, OpensOnlyForTheApplicationOriginWithTheRunsSecret) {
  const uint16_t port = 47810;
  const std::string secret = "00112233445566778899aabbccddeeff";
  std::string good = handshake(port, secret);
  RelayHandshake accepted = relay_handshake(good, port, secret);
  EXPECT_EQ(accepted.status, 101);
  EXPECT_NE(accepted.accepted.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
  EXPECT_NE(accepted.accepted.find("Sec-WebSocket-Protocol: lumo-relay\r\n"), std::string::npos);
  EXPECT_TRUE(is_relay_request(good));
  auto with = [&](const std::string& from, const std::string& to) {
    std::string head = good;
    head.replace(head.find(from), from.size(), to);
    return head;
  };
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  const Case refused[] = {
      {"another site's page", with("Origin: http://127.0.0.1:47810", "Origin: http://elsewhere.example"), 403},
      {"no origin (another local program)", with("Origin: http://127.0.0.1:47810\r\n", ""), 403},
      {"another host (DNS rebinding)", with("Host: 127.0.0.1:47810", "Host: rebound.example:47810"), 403},
      {"no secret", with(", lumo-token." + secret, ""), 403},
      {"another secret", with(secret, "ffeeddccbbaa99887766554433221100"), 403},
      {"a secret's beginning", with(secret, secret.substr(0, 8)), 403},
      {"not the relay's protocol", with("lumo-relay, ", ""), 403},
      {"an old WebSocket version", with("Version: 13", "Version: 8"), 400},
      {"no key", with("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", ""), 400},
  };
  for (const Case& c : refused) {
    RelayHandshake answer = relay_handshake(c.head, port, secret);
    EXPECT_TRUE(answer.accepted.empty()) << c.what;
    EXPECT_EQ(answer.status, c.status) << c.what;
  }
  EXPECT_EQ(relay_handshake(good, port, "").status, 403) << "without a secret the relay opens for nobody";
  EXPECT_FALSE(is_relay_request("GET /relay HTTP/1.1\r\nHost: 127.0.0.1:47810\r\n\r\n")) << "no upgrade: a page path";
  EXPECT_FALSE(is_relay_request(with("GET /relay", "POST /relay")));
  EXPECT_EQ(relay_secret().size(), 32u);
  EXPECT_NE(relay_secret(), relay_secret());
}

TEST(StreamRelay, StreamsWaitingOnTheirServerEndWhenTheServerStops) {
  uint16_t upstream_port = 0;
  int upstream = listen_loopback(&upstream_port);  // accepts, never answers
  std::vector<int> pages;
  auto started = std::chrono::steady_clock::now();
  {
    LoopbackServer server(sample_bundle());
    std::string error;
    ASSERT_TRUE(server.start(0, 1, &error)) << error;
    std::string secret = server.enable_relay();
    ASSERT_TRUE(server.serve_in_background(&error)) << error;
    for (size_t i = 0; i < StreamRelays::kMaxRelays + 1; i++) {
      int fd = connect_to(server.port());
      std::string head = handshake(server.port(), secret);
      send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      char answer[64] = {};
      recv(fd, answer, sizeof answer - 1, 0);
      if (i < StreamRelays::kMaxRelays) {
        ASSERT_EQ(std::string(answer).rfind("HTTP/1.1 101 ", 0), 0u) << i;
        std::string address = masked(1, "http://127.0.0.1:" + std::to_string(upstream_port) + "/live.flv");
        send(fd, address.data(), address.size(), MSG_NOSIGNAL);
      } else {
        EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 503 ", 0), 0u) << "past the relays' bound: " << answer;
      }
      pages.push_back(fd);
    }
  }  // the server stops here, its relays with it
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  for (int fd : pages) close(fd);
  close(upstream);
}

TEST(StreamRelay, ARedirectFromElsewhereToThisMachineIsNotFollowed) {
  std::string outside = outside_address();
  if (outside.empty()) GTEST_SKIP() << "this machine has no address but loopback";
  int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, outside.c_str(), &address.sin_addr);
  ASSERT_EQ(bind(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  listen(upstream, 4);
  socklen_t length = sizeof address;
  getsockname(upstream, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread server_elsewhere([upstream] {
    int fd = accept(upstream, nullptr, nullptr);
    char request[4096];
    recv(fd, request, sizeof request, 0);
    std::string answer = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:631/admin\r\nContent-Length: 0\r\n\r\n";
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(fd);
  });
  LoopbackServer server(sample_bundle());
  std::string error;
  ASSERT_TRUE(server.start(0, 1, &error)) << error;
  std::string secret = server.enable_relay();
  ASSERT_TRUE(server.serve_in_background(&error)) << error;
  int page = connect_to(server.port());
  std::string head = handshake(server.port(), secret);
  send(page, head.data(), head.size(), MSG_NOSIGNAL);
  std::string stream = masked(1, "http://" + outside + ":" + std::to_string(ntohs(address.sin_port)) + "/live.flv");
  send(page, stream.data(), stream.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = recv(page, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, size_t(n));
  server_elsewhere.join();
  std::string close_frame = websocket_close(kRelayBadAddress, "invalid address: a redirect to this machine is not followed");
  EXPECT_NE(got.find(close_frame), std::string::npos) << got;
  close(page);
  close(upstream);
}

#endif
