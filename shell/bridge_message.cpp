/*
 * Turns JSON text from the web view into typed arguments and writes replies back as JSON.
 * JsonReader moves a single position through the text; its readers return false on failure and the
 * first error is kept. Nested objects and arrays are checked but stored as raw text, so a deeper
 * level is read by starting a new reader on that text, as bridge_parse_call does for the
 * arguments. The three parsing functions also require that nothing but white space follows the
 * outer value.
 */
#include "bridge_message.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kMaxDepth = 64;  // page text is outside input: no unbounded recursion

// A JSON reader over text that came from the page. Values are kept as the
// bridge needs them: strings decoded, everything else as its JSON text.
class JsonReader {
 public:
  // Holds a view, not a copy: the text must outlive the reader.
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) pos_++;
  }
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      pos_++;
      return true;
    }
    return false;
  }
  char peek() {
    skip_space();
    // A zero character stands for the end of the text; no value starts with it, so callers need no
    // separate check.
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  // Reads any value; `out` gets its type and text.
  bool value(BridgeArgument* out, int depth = 0) {
    // The members of the outermost object are at depth 1. Values down to depth 64 are read, and
    // one at 65 fails.
    if (depth > kMaxDepth) return fail("nested too deeply");
    char c = peek();
    // Taken after peek has skipped white space, so the stored text starts at the value itself;
    // space inside an object or array stays in it.
    size_t start = pos_;
    if (c == '"') {
      out->type = BridgeArgument::Type::kText;
      return string(&out->text);
    }
    if (c == '{' || c == '[') {
      out->type = c == '{' ? BridgeArgument::Type::kObject : BridgeArgument::Type::kArray;
      // The null collectors make the nested read check the syntax without keeping any members.
      if (!(c == '{' ? object(nullptr, depth) : array(nullptr, depth))) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (text_.substr(pos_, word.size()) != word) return fail("unknown word");
      pos_ += word.size();
      out->type = c == 'n' ? BridgeArgument::Type::kNull : BridgeArgument::Type::kBoolean;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!number()) return false;
      out->type = BridgeArgument::Type::kNumber;
    } else {
      return fail("a value was expected");
    }
    out->text = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  // Reads an object; with `members`, keeps its members (the last of equal keys wins).
  bool object(std::map<std::string, BridgeArgument>* members, int depth = 0) {
    if (!take('{')) return fail("an object was expected");
    if (take('}')) return true;
    // After a comma another member must follow, so a trailing comma as in {"a":1,} is an error.
    do {
      std::string key;
      BridgeArgument member{};
      if (peek() != '"' || !string(&key)) return fail("a member name was expected");
      if (!take(':')) return fail("':' was expected");
      if (!value(&member, depth + 1)) return false;
      if (members) (*members)[key] = std::move(member);
    } while (take(','));
    return take('}') || fail("'}' was expected");
  }

  // Reads an array; with `elements`, keeps them.
  bool array(std::vector<BridgeArgument>* elements, int depth = 0) {
    if (!take('[')) return fail("an array was expected");
    if (take(']')) return true;
    do {
      BridgeArgument element{};
      if (!value(&element, depth + 1)) return false;
      if (elements) elements->push_back(std::move(element));
    } while (take(','));
    return take(']') || fail("']' was expected");
  }

 private:
  bool fail(const char* what) {
    // The innermost reader fails first and knows the exact place, so later messages from its
    // callers do not replace its own.
    if (error_.empty()) error_ = std::string(what) + " at " + std::to_string(pos_);
    return false;
  }


  bool digits() {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') pos_++;
    return pos_ > start;
  }

  bool number() {
    if (text_[pos_] == '-') pos_++;
    // A leading zero ends the integer part: in "012" only "0" is taken, and the "12" left over
    // makes the caller fail.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      pos_++;
    } else if (!digits()) {
      return fail("a number was expected");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      pos_++;
      if (!digits()) return fail("digits were expected");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      pos_++;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) pos_++;
      if (!digits()) return fail("digits were expected");
    }
    return true;
  }

  bool hex4(uint32_t* out) {
    if (pos_ + 4 > text_.size()) return fail("a \\u escape was cut short");
    *out = 0;
    for (int i = 0; i < 4; i++) {
      char c = text_[pos_++];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return fail("a \\u escape has a non-hex digit");
      *out = *out * 16 + uint32_t(digit);
    }
    return true;
  }

  // Splits the code point into six-bit groups behind a lead byte that tells the length: 0xE9
  // becomes C3 A9. The caller has already replaced surrogate halves.
  static void append_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      *out += char(cp);
    } else if (cp < 0x800) {
      *out += char(0xC0 | (cp >> 6));
      *out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += char(0xE0 | (cp >> 12));
      *out += char(0x80 | ((cp >> 6) & 0x3F));
      *out += char(0x80 | (cp & 0x3F));
    } else {
      *out += char(0xF0 | (cp >> 18));
      *out += char(0x80 | ((cp >> 12) & 0x3F));
      *out += char(0x80 | ((cp >> 6) & 0x3F));
      *out += char(0x80 | (cp & 0x3F));
    }
  }

  // The caller must have seen the opening quote through peek, since it is skipped unchecked.
  bool string(std::string* out) {
    pos_++;  // the opening quote
    out->clear();
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      // JSON allows these characters in strings only as escapes. The cast keeps UTF-8 bytes from
      // 0x80 up from counting as negative and failing here.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ >= text_.size()) break;
      char escape = text_[pos_++];
      switch (escape) {
        case '"': case '\\': case '/': *out += escape; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
            size_t back = pos_;
            uint32_t low = 0;
            pos_ += 2;
            if (!hex4(&low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = back;  // not a pair: the lone half becomes U+FFFD below
            }
          }
          append_utf8(out, cp >= 0xD800 && cp < 0xE000 ? 0xFFFD : cp);
          break;
        }
        default: return fail("an unknown escape");
      }
    }
    return fail("a string was not closed");
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

void append_json_string(std::string* out, const std::string& text) {
  *out += '"';
  // Reading the bytes as unsigned keeps UTF-8 text, at 0x80 and above, out of the control
  // character case, so it is copied as it stands.
  for (unsigned char c : text) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          *out += escape;
        } else {
          *out += char(c);
        }
    }
  }
  *out += '"';
}

}  // namespace

std::optional<BridgeCall> bridge_parse_call(std::string_view json, std::string* error) {
  JsonReader reader(json);
  std::map<std::string, BridgeArgument> members;
  // An object that reads well but is followed by more text leaves no reader error, which is how
  // the two messages are told apart.
  if (!reader.object(&members) || !reader.at_end()) {
    *error = reader.failed() ? "not a bridge call: " + reader.error() : "not a bridge call: text after the object";
    return std::nullopt;
  }
  BridgeCall call;
  auto id = members.find("id");
  auto command = members.find("command");
  if (id == members.end() || id->second.type != BridgeArgument::Type::kNumber) {
    *error = "not a bridge call: no numeric id";
    return std::nullopt;
  }
  if (command == members.end() || command->second.type != BridgeArgument::Type::kText) {
    *error = "not a bridge call: no command name";
    return std::nullopt;
  }
  call.id = id->second.text;
  call.command = command->second.text;
  auto args = members.find("args");
  // Missing arguments, or a value that is not an object, leave the call with an empty map rather
  // than failing it.
  if (args != members.end() && args->second.type == BridgeArgument::Type::kObject) {
    JsonReader inner(args->second.text);
    inner.object(&call.args);  // read once already: cannot fail
  }
  return call;
}

std::optional<std::map<std::string, BridgeArgument>> json_object_members(std::string_view json) {
  JsonReader reader(json);
  std::map<std::string, BridgeArgument> members;
  if (!reader.object(&members) || !reader.at_end()) return std::nullopt;
  return members;
}

std::optional<std::vector<BridgeArgument>> json_array_elements(std::string_view json) {
  JsonReader reader(json);
  std::vector<BridgeArgument> elements;
  if (!reader.array(&elements) || !reader.at_end()) return std::nullopt;
  return elements;
}

BridgeArguments bridge_call_arguments(const BridgeCall& call) {
  // Captures the call by reference: the returned lookup must not be used after the call is gone.
  return [&call](const std::string& name) -> std::optional<BridgeArgument> {
    auto it = call.args.find(name);
    if (it == call.args.end()) return std::nullopt;
    return it->second;
  };
}

std::string bridge_reply_json(const std::string& id, const BridgeReply& reply) {
  // The id goes in unquoted and unescaped, so it must be a JSON number, as bridge_parse_call
  // ensures for the ids it returns.
  std::string out = "{\"id\":" + id + ",\"ok\":" + (reply.ok ? "true" : "false") + ",\"value\":";
  append_json_string(&out, reply.value);
  return out + "}";
}
