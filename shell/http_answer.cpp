#include "http_answer.h"

#include <cctype>

#include "page_policy.h"

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower is undefined for negative values other than EOF, which bytes above
  // 127 become where char is signed.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

HttpAnswer plain(int status, const char* text) { return {status, "text/plain", text, false, nullptr, {}}; }

}  // namespace

std::optional<std::string> request_header(std::string_view head, std::string_view name, bool lower_value) {
  for (size_t pos = head.find("\r\n"); pos != std::string_view::npos && pos + 2 < head.size();) {
    size_t end = head.find("\r\n", pos + 2);
    std::string_view header = head.substr(pos + 2, end == std::string_view::npos ? std::string_view::npos : end - pos - 2);
    size_t colon = header.find(':');
    if (colon != std::string_view::npos && lower(trim(header.substr(0, colon))) == name) {
      std::string_view value = trim(header.substr(colon + 1));
      return lower_value ? lower(value) : std::string(value);
    }
    pos = end;
  }
  return std::nullopt;
}

const char* http_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

HttpAnswer bundle_answer(const Bundle& bundle, std::string_view method, std::string_view target) {
  if (method != "GET" && method != "HEAD") return plain(405, "only GET and HEAD\n");
  if (target.rfind("http://", 0) == 0) {  // absolute form: keep the path
    size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  auto file = bundle_serve(bundle, target);
  if (!file) return plain(404, "not found\n");
  std::string_view body(reinterpret_cast<const char*>(file->bytes().data()), file->bytes().size());
  std::string policy;
  if (bundle.page_policy && file->entry->inline_hashes) policy = page_policy(file->key, file->entry->inline_hashes);
  return {200, file->media_type, body, method == "HEAD", file->content, std::move(policy)};
}

HttpAnswer http_answer(const Bundle& bundle, std::string_view head, uint16_t port) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  size_t first_space = line.find(' ');
  size_t second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return plain(400, "bad request\n");
  }
  std::string_view method = line.substr(0, first_space);
  std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);

  std::string host = request_header(head, "host").value_or("");
  std::string port_text = std::to_string(port);
  if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text) {
    return plain(403, "this server answers only its own loopback origin\n");
  }
  if (request_header(head, "sec-fetch-site") == "cross-site") return plain(403, "not for other sites\n");
  return bundle_answer(bundle, method, target);
}

bool url_on_origin(std::string_view origin, std::string_view url) {
  // The path must follow at once, so "http://app.localhost.example/" is not "http://app.localhost".
  if (url.size() < origin.size() || lower(url.substr(0, origin.size())) != lower(origin)) return false;
  std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::optional<HttpAnswer> origin_answer(const Bundle& bundle, std::string_view origin, std::string_view method,
                                        std::string_view url) {
  if (!url_on_origin(origin, url)) return std::nullopt;
  std::string path(url.substr(origin.size()));
  // A bare origin becomes "/", and "?x=1" becomes "/?x=1".
  if (path.empty() || path[0] != '/') path.insert(0, 1, '/');
  return bundle_answer(bundle, method, path);
}

// The pages are cross-origin isolated, so their player script may run the
// threaded core (memory shared between threads). The embedder policy is
// require-corp, which every engine the shell runs knows (WebKitGTK has no
// "credentialless"): the pages load nothing from other origins but streams,
// fetched in CORS mode (which it allows) or over WebSockets (which it does
// not govern), so they keep playing as before. The resource policy keeps
// other sites' pages from loading the files as scripts or images.
HttpHeaders http_answer_headers(const HttpAnswer& answer) {
  HttpHeaders headers{{"Content-Type", answer.content_type},
                      {"Cache-Control", "no-cache"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cross-Origin-Opener-Policy", "same-origin"},
                      {"Cross-Origin-Embedder-Policy", "require-corp"},
                      {"Cross-Origin-Resource-Policy", "same-origin"}};
  // Pages carry their content-security policy as a header, not in the page:
  // frame-ancestors has no effect in a <meta> policy.
  if (!answer.policy.empty()) headers.emplace_back("Content-Security-Policy", answer.policy);
  return headers;
}

std::string http_response_head(const HttpAnswer& answer) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + http_reason(answer.status) + "\r\n";
  for (const auto& [name, value] : http_answer_headers(answer)) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
  return out;
}

std::string http_response_bytes(const HttpAnswer& answer) {
  std::string out = http_response_head(answer);
  if (!answer.head_only) out += answer.body;
  return out;
}
