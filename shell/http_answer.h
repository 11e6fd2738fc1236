// HTTP answers from the content bundle, the same on every platform: the raw
// request heads of the loopback server (Linux) and the web view's intercepted
// requests to the application origin (Windows) both come here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle.h"

struct HttpAnswer {
  int status;
  std::string content_type;
  std::string body;
  bool head_only;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The answer to `method` on `target` (a path with optional query, or an
// absolute http address whose path is taken): GET and HEAD from the bundle.
HttpAnswer bundle_answer(const Bundle& bundle, std::string_view method, std::string_view target);

// The answer for one raw request head, for a server listening on `port`.
// Requests whose Host header names anything but this loopback server are
// refused, so a page elsewhere cannot reach the bundle through DNS rebinding.
HttpAnswer http_answer(const Bundle& bundle, std::string_view request_head, uint16_t port);

// Whether `url` lies on `origin` ("http://host", no trailing slash): scheme and
// host alike without regard to case, and the path (or query) right after them.
bool url_on_origin(std::string_view origin, std::string_view url);

// The answer to a web view's request for `url` when it lies on `origin`
// ("http://host", no trailing slash); nothing for any other address, which
// goes to the network untouched.
std::optional<HttpAnswer> origin_answer(const Bundle& bundle, std::string_view origin, std::string_view method,
                                        std::string_view url);

// The headers every answer carries (Content-Length is the transport's).
HttpHeaders http_answer_headers(const HttpAnswer& answer);
const char* http_reason(int status);
// Status line, headers and body of an answer as one HTTP/1.1 response.
std::string http_response_bytes(const HttpAnswer& answer);
