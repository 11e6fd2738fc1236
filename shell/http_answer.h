// HTTP answers from the content bundle, the same on every platform: the raw
// request heads of the loopback server (Linux) and the web view's intercepted
// requests to the application origin (Windows) both come here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle.h"

struct HttpAnswer {
  int status;
  std::string content_type;
  std::string_view body;  // a static text, or a bundle file that `content` keeps
  bool head_only;
  std::shared_ptr<const void> content;  // shared by every answer of the same file
  std::string policy;                   // a page's content-security policy, or empty
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The answer to `method` on `target` (a path with optional query, or an
// absolute http address whose path is taken): GET and HEAD from the bundle.
HttpAnswer bundle_answer(const Bundle& bundle, std::string_view method, std::string_view target);

// The answer for one raw request head, for a server listening on `port`.
// Requests whose Host header names anything but this loopback server are
// refused, so a page elsewhere cannot reach the bundle through DNS rebinding;
// so are those a browser marks as made by another site (Sec-Fetch-Site:
// cross-site), so ordinary web sites cannot find or load the player's files.
HttpAnswer http_answer(const Bundle& bundle, std::string_view request_head, uint16_t port);

// Whether `url` lies on `origin` ("http://host", no trailing slash): scheme and
// host alike without regard to case, and the path (or query) right after them.
bool url_on_origin(std::string_view origin, std::string_view url);

// The answer to a web view's request for `url` when it lies on `origin`
// ("http://host", no trailing slash); nothing for any other address, which
// goes to the network untouched.
std::optional<HttpAnswer> origin_answer(const Bundle& bundle, std::string_view origin, std::string_view method,
                                        std::string_view url);

// The value of a request head's first header `name` (lower case), trimmed,
// in lower case unless `lower_value` is false; nothing when the head has none.
std::optional<std::string> request_header(std::string_view head, std::string_view name, bool lower_value = true);

// The headers every answer carries (Content-Length is the transport's).
HttpHeaders http_answer_headers(const HttpAnswer& answer);
const char* http_reason(int status);
// Status line and headers of an answer as an HTTP/1.1 response, up to the body.
std::string http_response_head(const HttpAnswer& answer);
// The head and the body (none for HEAD) as one HTTP/1.1 response.
std::string http_response_bytes(const HttpAnswer& answer);
