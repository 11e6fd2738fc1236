/*
 * Decides by text comparison alone whether a certificate is accepted for a host. The URL's host
 * and the PEM block's base64 text are each reduced to one form, then matched as a pair against the
 * caller's list; the certificate itself is not decoded. List entries are compared as they stand,
 * so they must already hold a lower-cased host without brackets and a body without whitespace. The
 * loopback test stands apart, taking a bare host name and doing no lookup.
 */
#include "trusted_certificate.h"

#include <cctype>

std::string pem_certificate_body(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return "";
  begin += kBegin.size();
  size_t end = pem.find(kEnd, begin);
  if (end == std::string_view::npos) return "";
  std::string body;
  for (char c : pem.substr(begin, end - begin)) {
    if (!std::isspace(static_cast<unsigned char>(c))) body += c;
  }
  return body;
}

std::string url_host(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 address has colons of its own, so it ends at the bracket: "[::1]:8443" gives "::1",
  // and an unclosed bracket gives an empty host.
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    rest = close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  std::string host(rest);
  for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

bool certificate_trusted(const std::vector<TrustedCertificateBody>& trusted, std::string_view url, std::string_view pem) {
  std::string host = url_host(url);
  std::string body = pem_certificate_body(pem);
  // Empty means nothing was extracted, which must not match an entry with an empty field.
  if (host.empty() || body.empty()) return false;
  for (const TrustedCertificateBody& entry : trusted) {
    if (entry.host == host && entry.body == body) return true;
  }
  return false;
}

bool loopback_host(std::string_view host) {
  std::string name(host);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string dns = name.size() > 1 && name.back() == '.' ? name.substr(0, name.size() - 1) : name;  // the root's dot
  if (dns == "localhost" || (dns.size() > 10 && dns.compare(dns.size() - 10, 10, ".localhost") == 0)) {
    return dns.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos &&
           dns.find("..") == std::string::npos && dns[0] != '.';
  }
  if (name == "::1" || name == "[::1]") return true;
  // 127.a.b.c, each part a decimal 0 to 255 without leading zeros.
  int parts = 0;
  size_t start = 0;
  // With `<=`, a final dot still yields an empty part, so "127.0.0.1." is refused.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The length and digit tests come before std::stoi, which would throw on other text.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        (part.size() > 1 && part[0] == '0') || std::stoi(part) > 255 || (parts == 0 && part != "127")) {
      return false;
    }
    parts++;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}
