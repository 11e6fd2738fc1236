/*
 * Checks an address in two stages and builds a new one from its parts. The entry point first
 * refuses bad characters anywhere and splits off the scheme, then hands the remainder to the one
 * helper for that scheme. The helpers rely on that first pass, and the mail helper makes no
 * character check of its own. A refusal at either stage comes back as nullopt, and no state is
 * kept between calls.
 */
#include "outside_url.h"

#include <cctype>
#include <vector>

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower is undefined for negative values, which bytes above 0x7f can be
  // where char is signed.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Characters that could end or split an argument on the way to the handler.
bool unsafe(unsigned char c) {
  // The first test covers the space and the control characters below it. "%" and bytes from 0x80
  // up pass here.
  return c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '\\' || c == '<' || c == '>' || c == '^' ||
         c == '|' || c == '{' || c == '}';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // Both digits must exist and be hex; otherwise the "%" stays as it is, so "%4" and "%zz" come
    // out unchanged. Decoding is done once: "%2561" gives "%61".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Gives views into `text`, which must outlive them. Empty parts are kept: "a&&b" gives "a", "",
// "b", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// "//host[:port]" then the path, query and fragment as they are.
std::optional<std::string> web_address(const std::string& scheme, std::string_view rest) {
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials
  // An allow-list for host and port; the brackets and colons let IPv6 addresses through.
  for (char c : authority) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']' &&
        c != '_' && c != '%') {
      return std::nullopt;
    }
  }
  std::string out = scheme + "://" + lower(authority);
  if (end != std::string_view::npos) out += rest.substr(end);
  return out;
}

// The recipients, then the header fields without those that attach files.
std::optional<std::string> mail_address(std::string_view rest) {
  size_t question = rest.find('?');
  std::string out = "mailto:" + std::string(rest.substr(0, question));
  if (question == std::string_view::npos) return out;
  char joiner = '?';
  for (std::string_view field : split(rest.substr(question + 1), '&')) {
    // The name is decoded and lowered for the comparison only, so "%41ttach=x" is dropped too.
    // Fields that stay are written as they came, since decoding them could bring back characters
    // refused earlier.
    std::string name = lower(percent_decoded(field.substr(0, field.find('='))));
    if (field.empty() || name == "attach" || name == "attachment") continue;
    out += joiner;
    out += field;
    // Changes only after a field is kept, so "a@b?attach=x&subject=Hi" gives
    // "mailto:a@b?subject=Hi", and no "?" is left when every field is dropped.
    joiner = '&';
  }
  return out;
}

// A number with the visual separators and parameters RFC 3966 allows.
std::optional<std::string> phone_address(std::string_view rest) {
  if (rest.empty() || rest[0] == '-') return std::nullopt;
  for (char c : rest) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("+-.();=,*#%").find(c) == std::string_view::npos) {
      return std::nullopt;
    }
  }
  return "tel:" + std::string(rest);
}

}  // namespace

std::optional<std::string> outside_url(std::string_view url) {
  // Must stay ahead of the scheme branches, because paths, queries and mail fields are copied out
  // without another look.
  for (char c : url) {
    if (unsafe(static_cast<unsigned char>(c))) return std::nullopt;
  }
  size_t colon = url.find(':');
  // An address without a scheme, such as "/page" or ":x", is refused rather than completed.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.empty()) return std::nullopt;
  if (scheme == "http" || scheme == "https") return web_address(scheme, rest);
  if (scheme == "mailto") return mail_address(rest);
  if (scheme == "tel") return phone_address(rest);
  return std::nullopt;
}
