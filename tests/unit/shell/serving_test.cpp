// Serving requests from the content bundle: the fallback chain, path decoding,
// media types, shared data and the script hashes; the real bundle against the
// files it was built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bundle.h"
#include "http_answer.h"
#include "page_policy.h"

// Serves paths from a small sample bundle and from the one compiled into the program, and compares
// the bytes with the files on disk. bundle_serve is tried directly first; http_answer then reaches
// the same content from the text of a request head, and origin_answer from a method and a full
// URL. Both of these give an HttpAnswer, and the last test checks that they agree on body and
// headers.
const Bundle& sample_bundle();

namespace fs = std::filesystem;

namespace {

// Binary mode matters on Windows, where text mode would change line ends and make equal files
// differ. A file that cannot be opened reads as empty.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

#ifndef _WIN32  // under Wine the tests cannot start Linux programs
// Returns what the command prints without its final line breaks, since base64 ends its output with
// one that is no part of the hash.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
#endif

}  // namespace

TEST(Serving, RequestPathsAsTheFallbackChainAnswersThem) {
  struct Case {
    const char* request;
    const char* key;
    const char* media_type;
  };
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/chat", "/chat.html", "text/html"},
      {"/chat.html?decode=2#top", "/chat.html", "text/html"},
      {"/images", "/index.html", "text/html"},
      {"/dir", "/dir/index.html", "text/html"},
      {"/dir/", "/dir/index.html", "text/html"},
      {"/index%2Ehtml", "/index.html", "text/html"},
      {"/index%2ehtml", "/index.html", "text/html"},
      {"/%C3%BCn%C3%AF.html", "/\xC3\xBCn\xC3\xAF.html", "text/html"},
      {"/%FF%FE", "/index.html", "text/html"},
      {"/%zz%4", "/index.html", "text/html"},
      {"/vue", "/vue", "text/javascript"},  // the view library, a script without extension
      {"/vue.js", "/index.html", "text/javascript"},
      {"/missing.css", "/index.html", "text/css"},
      {"/LumoPlayer.min.js", "/LumoPlayer.min.js", "text/javascript"},
      {"/css/site.css", "/css/site.css", "text/css"},
      {"/core.wasm", "/core.wasm", "application/wasm"},
      {"/images/play.png", "/images/play.png", "image/png"},
      {"/bookopen.gif", "/bookopen.gif", "image/gif"},
      {"/images/favicon.ico", "/images/favicon.ico", "image/vnd.microsoft.icon"},
      {"/images/favicon.png", "/images/favicon.png", "image/vnd.microsoft.icon"},
      {"/notes", "/notes", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto file = bundle_serve(sample_bundle(), c.request);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->key, c.key);
    EXPECT_EQ(file->media_type, c.media_type);
    std::string relative = std::string(c.key).substr(1);
    EXPECT_EQ(file->bytes(), read_file(fs::path(LP_SAMPLE_WEB_DIR) / fs::u8path(relative)));
  }
}

TEST(Serving, PathDecoding) {
  EXPECT_EQ(bundle_decode_path("/a%20b"), "/a b");
  // A percent sign without two hex digits after it is kept as it stands, not dropped or refused.
  EXPECT_EQ(bundle_decode_path("/100%"), "/100%");
  EXPECT_EQ(bundle_decode_path("/%4"), "/%4");
  EXPECT_EQ(bundle_decode_path("/%g1"), "/%g1");
  EXPECT_EQ(bundle_decode_path("/%C3%A9"), "/\xC3\xA9");
  EXPECT_EQ(bundle_decode_path("/%C3"), "/\xEF\xBF\xBD") << "a cut sequence is replaced";
  // C0 can never begin a valid sequence and AF cannot stand alone, so each byte gets its own
  // U+FFFD, two in all. In the next case A0 may not follow ED, which leaves three bytes with no
  // valid reading and so three replacements.
  EXPECT_EQ(bundle_decode_path("/%C0%AF"), "/\xEF\xBF\xBD\xEF\xBF\xBD") << "an overlong form is replaced";
  EXPECT_EQ(bundle_decode_path("/%ED%A0%80"), "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "a surrogate is replaced";
}

TEST(Serving, EqualFilesShareOneStoredStreamAndScriptsAreHashed) {
  const Bundle& b = sample_bundle();
  const BundleEntry* png = bundle_find(b, "/images/favicon.png");
  const BundleEntry* ico = bundle_find(b, "/images/favicon.ico");
  ASSERT_TRUE(png && ico);
  EXPECT_EQ(png->data, ico->data);
  // The gif must differ, or the equality above would also hold for a bundle that gave its entries
  // the same data throughout.
  EXPECT_NE(bundle_find(b, "/bookopen.gif")->data, png->data);

  // Stops the test here if the count is off, because the loop below reads both hashes by index.
  ASSERT_EQ(b.script_hash_count, 2u);
#ifndef _WIN32  // the oracle is OpenSSL's command line
  std::string dir = LP_SAMPLE_WEB_DIR;
  for (size_t i = 0; i < 2; i++) {
    std::string file = dir + (i == 0 ? "/Control.js" : "/LumoPlayer.min.js");
    // The digest goes to base64 as 32 raw bytes, not as hex text, and the single quotes belong to
    // the value: this is the form a Content-Security-Policy source takes. The order counts too,
    // with Control.js first.
    std::string expected = "'sha256-" + shell("openssl dgst -sha256 -binary " + file + " | base64") + "'";
    EXPECT_EQ(b.script_hashes[i], expected);
  }
#endif
}

TEST(Serving, EachStoredFileIsDecompressedOnceAndSharedByItsAnswers) {
  const Bundle& b = sample_bundle();
  auto first = bundle_serve(b, "/core.wasm");
  auto again = bundle_serve(b, "/core.wasm?n=2");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->content.get(), again->content.get()) << "a query is no new copy";
  EXPECT_EQ(bundle_serve(b, "/images/favicon.png")->content.get(), bundle_serve(b, "/images/favicon.ico")->content.get())
      << "entries with one stored stream share its bytes";
  HttpAnswer answer = http_answer(b, "GET /core.wasm HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 4711);
  EXPECT_EQ(answer.body.data(), reinterpret_cast<const char*>(first->bytes().data())) << "the answer's body is no copy";
}

TEST(Serving, CompiledInBundleServesEveryFileOfTheWebFolderUnchanged) {
  const Bundle& b = lumo_bundle();
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(LP_WEB_DIST_DIR)) {
    if (!entry.is_regular_file()) continue;
    files++;
    std::string key = "/" + fs::relative(entry.path(), LP_WEB_DIST_DIR).generic_string();
    SCOPED_TRACE(key);
    auto served = bundle_serve(b, key);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, key);
    EXPECT_TRUE(served->bytes() == read_file(entry.path())) << "differs from the build input";
  }
  EXPECT_EQ(files, b.count);
  auto wasm = bundle_serve(b, "/LumoPlayer.min.wasm");
  ASSERT_TRUE(wasm.has_value());
  EXPECT_EQ(wasm->media_type, "application/wasm");
  auto root = bundle_serve(b, "/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->key, "/index.html");
}

namespace {

std::string header(const HttpAnswer& answer, const std::string& name) {
  for (const auto& [key, value] : http_answer_headers(answer)) {
    if (key == name) return value;
  }
  return "";
}

}  // namespace

// A page's policy allows exactly its own inline scripts and attribute handlers,
// by their hashes (a script with a src, and markup inside a script, are not
// inline code); other files, and pages of a bundle made without a policy, carry none.
TEST(PagePolicy, PagesCarryTheHashesOfTheirInlineCodeAndOtherFilesNone) {
  const Bundle& b = sample_bundle();
  const BundleEntry* page = bundle_find(b, "/inline.html");
  ASSERT_TRUE(page && page->inline_hashes);
  std::vector<std::string> hashes;
  for (std::string_view rest = page->inline_hashes; !rest.empty();) {
    size_t space = rest.find(' ');
    hashes.emplace_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
  }
#ifndef _WIN32  // the oracle is OpenSSL's command line
  auto hash = [](const std::string& code) {
    return "'sha256-" + shell("printf '%s' '" + code + "' | openssl dgst -sha256 -binary | base64") + "'";
  };
  std::vector<std::string> expected = {hash("go()"), hash("pick(\"x\", event)"),
                                       hash("function go() { return '\\''<b onclick=\"not()\">'\\''; }"),
                                       hash("import '\\''./Control.js'\\'';")};
  EXPECT_EQ(hashes, expected);
#else
  EXPECT_EQ(hashes.size(), 4u);
#endif
  EXPECT_STREQ(bundle_find(b, "/index.html")->inline_hashes, "");
  EXPECT_EQ(bundle_find(b, "/core.wasm")->inline_hashes, nullptr);

  auto get = [&](const char* path) {
    return http_answer(b, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 4711);
  };
  std::string policy = header(get("/inline"), "Content-Security-Policy");
  EXPECT_EQ(policy, page_policy("/inline.html", page->inline_hashes));
  for (const std::string& h : hashes) EXPECT_NE(policy.find(h), std::string::npos) << h;
  for (const char* directive : {"default-src 'self';", "object-src 'none';", "base-uri 'none';",
                                "frame-ancestors 'self';", " 'unsafe-hashes' ", "connect-src 'self' http: https: ws: wss:;"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
  }
  EXPECT_EQ(policy.find("'unsafe-inline'"), policy.find("style-src 'self' 'unsafe-inline'") + 17) << "styles only";
  EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos);
  // A page without inline code needs no handler hashes; an address missing
  // from the bundle carries the policy of the page that answers it.
  std::string plain = header(get("/index.html"), "Content-Security-Policy");
  EXPECT_EQ(plain.find("'unsafe-hashes'"), std::string::npos);
  EXPECT_EQ(header(get("/mse-264.html"), "Content-Security-Policy"), plain);
  EXPECT_EQ(header(get("/core.wasm"), "Content-Security-Policy"), "");
  EXPECT_EQ(header(get("/LumoPlayer.min.js"), "Content-Security-Policy"), "");
  // Only the capability page, whose view library compiles its template, may evaluate text.
  EXPECT_NE(page_policy("/h5test.html", "").find(" 'unsafe-eval'"), std::string::npos);
  EXPECT_EQ(page_policy("/index.html", "").find("'unsafe-eval'"), std::string::npos);
  // The real bundle: every page has one.
  const Bundle& real = lumo_bundle();
  ASSERT_TRUE(real.page_policy);
  for (size_t i = 0; i < real.count; i++) {
    std::string key = real.entries[i].key;
    bool is_page = key.size() > 5 && key.compare(key.size() - 5, 5, ".html") == 0;
    EXPECT_EQ(real.entries[i].inline_hashes != nullptr, is_page) << key;
  }
}

TEST(HttpAdapter, AnswersOnlyItsOwnOriginWithGetAndHead) {
  const Bundle& b = sample_bundle();
  auto ask = [&](const std::string& head) { return http_answer(b, head, 4711); };
  HttpAnswer ok = ask("GET /chat HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "text/html");
  EXPECT_NE(ok.body.find("<title>chat</title>"), std::string::npos);

  EXPECT_EQ(ask("GET /chat HTTP/1.1\r\nhost: LOCALHOST:4711\r\n\r\n").status, 200);
  EXPECT_EQ(ask("GET /chat HTTP/1.1\r\nHost: attacker.example:4711\r\n\r\n").status, 403);
  EXPECT_EQ(ask("GET /chat HTTP/1.1\r\n\r\n").status, 403) << "no Host header";
  EXPECT_EQ(ask("POST /chat HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n").status, 405);
  EXPECT_EQ(ask("garbage\r\n\r\n").status, 400);
  EXPECT_EQ(ask("GET /chat HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nSec-Fetch-Site: cross-site\r\n\r\n").status, 403)
      << "another site's page";
  EXPECT_EQ(ask("GET /chat HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nSec-Fetch-Site: same-origin\r\n\r\n").status, 200);

  HttpAnswer head = ask("HEAD /core.wasm HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n");
  std::string bytes = http_response_bytes(head);
  EXPECT_NE(bytes.find("Content-Type: application/wasm\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("Content-Length: 8\r\n"), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\r\n\r\n") << "HEAD carries no body";

  HttpAnswer absolute = ask("GET http://127.0.0.1:4711/css/site.css HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n");
  EXPECT_EQ(absolute.content_type, "text/css");
}

TEST(OriginAnswer, RequestsOnTheApplicationOriginAreServedAndOthersGoToTheNetwork) {
  const Bundle& b = sample_bundle();
  const char* origin = "http://lumoplayer.localhost";
  struct Case {
    const char* method;
    const char* url;
    int status;  // 0: not the application's
    const char* content_type;
  };
  const Case cases[] = {
      {"GET", "http://lumoplayer.localhost", 200, "text/html"},
      {"GET", "http://lumoplayer.localhost/", 200, "text/html"},
      {"GET", "http://lumoplayer.localhost/chat?decode=2", 200, "text/html"},
      {"GET", "http://lumoplayer.localhost?x=1", 200, "text/html"},
      {"GET", "HTTP://LumoPlayer.LocalHost/core.wasm", 200, "application/wasm"},
      {"GET", "http://lumoplayer.localhost/css/site.css", 200, "text/css"},
      {"HEAD", "http://lumoplayer.localhost/core.wasm", 200, "application/wasm"},
      {"POST", "http://lumoplayer.localhost/chat", 405, "text/plain"},
      {"GET", "http://lumoplayer.localhost.example/chat", 0, ""},
      {"GET", "http://lumoplayer.localhost:8080/chat", 0, ""},
      {"GET", "https://lumoplayer.localhost/chat", 0, ""},
      {"GET", "http://example.org/lumoplayer.localhost/", 0, ""},
      {"GET", "ws://lumoplayer.localhost/live.flv", 0, ""},
  };
  for (const Case& c : cases) {
    auto answer = origin_answer(b, origin, c.method, c.url);
    ASSERT_EQ(answer.has_value(), c.status != 0) << c.url;
    if (!answer) continue;
    EXPECT_EQ(answer->status, c.status) << c.url;
    EXPECT_EQ(answer->content_type, c.content_type) << c.url;
  }
  // The same bytes and headers as the loopback server gives for the same path.
  HttpAnswer by_origin = *origin_answer(b, origin, "GET", "http://lumoplayer.localhost/chat");
  HttpAnswer by_server = http_answer(b, "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 4711);
  EXPECT_EQ(by_origin.body, by_server.body);
  EXPECT_EQ(http_answer_headers(by_origin), http_answer_headers(by_server));
  HttpHeaders headers = http_answer_headers(by_origin);
  // Every answer makes its page cross-origin isolated (the threaded core needs it).
  for (const HttpHeaders::value_type& header : {HttpHeaders::value_type{"X-Content-Type-Options", "nosniff"},
                                                HttpHeaders::value_type{"Cross-Origin-Opener-Policy", "same-origin"},
                                                HttpHeaders::value_type{"Cross-Origin-Embedder-Policy", "require-corp"},
                                                HttpHeaders::value_type{"Cross-Origin-Resource-Policy", "same-origin"}}) {
    EXPECT_NE(std::find(headers.begin(), headers.end(), header), headers.end()) << header.first;
  }
  EXPECT_TRUE(origin_answer(b, origin, "HEAD", "http://lumoplayer.localhost/core.wasm")->head_only);
}
