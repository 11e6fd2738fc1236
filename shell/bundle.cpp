/*
 * Turns a request path into a bundle entry and its decompressed bytes. bundle_serve cuts and
 * decodes the path, tries a fixed list of keys through a binary search, then fetches the bytes
 * from a process-wide cache and picks a media type. The cache is the only state that changes here,
 * and a mutex guards it.
 */
#include "bundle.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies valid UTF-8 sequences and replaces each invalid byte with U+FFFD.
std::string replace_invalid_utf8(const std::string& in) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // impossible lead.
    size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= in.size();
    for (size_t k = 1; valid && k < length; k++) {
      valid = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
    }
    if (valid && length > 1) {  // reject overlong forms, surrogates and values past U+10FFFF
      // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
      // The bytes C0 80 give cp 0, below the minimum 0x80, so they are refused as overlong.
      uint32_t cp = b & (0x7F >> length);
      for (size_t k = 1; k < length; k++) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (valid) {
      out.append(in, i, length);
      i += length;
    } else {
      out += kReplacement;
      // Advancing one byte, not the whole length, lets a valid character right after a broken lead
      // survive.
      i += 1;
    }
  }
  return out;
}

bool starts_with(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> signature) {
  return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::shared_ptr<const std::vector<uint8_t>> decompress(const BundleEntry& entry) {
  try {
    auto out = std::make_shared<std::vector<uint8_t>>(entry.original_size);
    // In: the room in the buffer; out: the bytes written. A stream that ends short of
    // original_size is a failure too.
    size_t decoded = out->size();
    if (BrotliDecoderDecompress(entry.size, entry.data, &decoded, out->data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != out->size()) {
      return nullptr;
    }
    return out;
  } catch (const std::bad_alloc&) {
    return nullptr;  // tried again at the next request
  }
}

// Each stored stream decompressed on its first request and kept: the bundle
// never changes while the program runs, and the cores are megabytes that every
// load would otherwise decompress again. At most the bundle's served size.
std::shared_ptr<const std::vector<uint8_t>> decompressed(const BundleEntry& entry) {
  // Held during decompression as well, so simultaneous first requests for a stream do the work
  // once, while requests for other streams wait.
  static std::mutex lock;
  static std::map<const uint8_t*, std::shared_ptr<const std::vector<uint8_t>>> kept;
  std::lock_guard<std::mutex> hold(lock);
  // Keyed by the stream's address, so entries that share data share one copy. A failed
  // decompression is not stored.
  auto found = kept.find(entry.data);
  if (found != kept.end()) return found->second;
  auto bytes = decompress(entry);
  try {
    if (bytes) kept.emplace(entry.data, bytes);
  } catch (const std::bad_alloc&) {
  }  // served all the same, kept another time
  return bytes;
}

}  // namespace

// "%2F" becomes 2 * 16 + 15 = 47, a slash. Decoding is a single pass, so "%252F" yields "%2F".
// UTF-8 is checked only at the end, because one character may span several escapes.
std::string bundle_decode_path(std::string_view path) {
  std::string raw;
  for (size_t i = 0; i < path.size(); i++) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int high = hex_value(path[i + 1]);
      int low = hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        raw += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    raw += path[i];  // not an escape: kept as it is
  }
  return replace_invalid_utf8(raw);
}

// The signature wins over the name: PNG bytes under a .js path are image/png. Extensions match in
// lower case only, and a name without one, such as "index", gets text/html.
std::string bundle_media_type(std::string_view path, const std::vector<uint8_t>& bytes) {
  if (starts_with(bytes, {0x00, 0x61, 0x73, 0x6D})) return "application/wasm";
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts_with(bytes, {'G', 'I', 'F', '8'})) return "image/gif";
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts_with(bytes, {0x00, 0x00, 0x01, 0x00})) return "image/vnd.microsoft.icon";
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (extension == "html") return "text/html";
  if (extension == "js") return "text/javascript";
  if (extension == "css") return "text/css";
  if (extension == "ico") return "image/vnd.microsoft.icon";
  if (extension == "wasm") return "application/wasm";
  return "text/html";
}

// The search relies on the entries being sorted by key in byte order; lower_bound gives the first
// key not below the wanted one, so equality must still be checked.
const BundleEntry* bundle_find(const Bundle& bundle, std::string_view key) {
  const BundleEntry* end = bundle.entries + bundle.count;
  const BundleEntry* it = std::lower_bound(bundle.entries, end, key, [](const BundleEntry& e, std::string_view k) {
    return std::string_view(e.key) < k;
  });
  return it != end && std::string_view(it->key) == key ? it : nullptr;
}

std::optional<ServedFile> bundle_serve(const Bundle& bundle, std::string_view request_path) {
  // Cut before decoding, so an escaped "%3F" stays part of the name instead of starting a query.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = bundle_decode_path(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded[0] == '/') {
    // The leading slash goes here and comes back at the lookup. "/a/?x" becomes "a" and tries
    // "/a", "/a.html", "/a/index.html", then "/index.html".
    decoded.erase(0, 1);
  }
  for (const std::string& candidate : {decoded, decoded + ".html", decoded + "/index.html", std::string("index.html")}) {
    const BundleEntry* entry = bundle_find(bundle, "/" + candidate);
    if (!entry) continue;
    auto bytes = decompressed(*entry);
    // An entry that exists but cannot be decompressed ends the search; a later candidate would
    // answer with a different file.
    if (!bytes) return std::nullopt;
    ServedFile file{entry->key, entry, std::move(bytes), {}};
    // The view library h5test.html loads as "./vue" is a script, which a web view
    // refuses as text/html (the answers say nosniff).
    file.media_type = file.key == "/vue" ? "text/javascript" : bundle_media_type(decoded, file.bytes());
    return file;
  }
  return std::nullopt;
}
