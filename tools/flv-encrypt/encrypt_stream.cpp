#include "encrypt_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "payload_crypt.h"

namespace {

// Reads exactly n bytes; returns how many were read before the end of input.
size_t read_full(FILE* in, uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t r = std::fread(buffer + got, 1, n - got, in);
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Reads a tag of `n` bytes into `tag`, growing it as bytes arrive rather than
// to the size the header claims; returns how many were read.
size_t read_tag(FILE* in, size_t n, std::vector<uint8_t>* tag) {
  constexpr size_t kStep = 65536;
  tag->clear();
  while (tag->size() < n) {
    size_t at = tag->size();
    size_t want = std::min(kStep, n - at);
    tag->resize(at + want);
    size_t got = read_full(in, tag->data() + at, want);
    if (got < want) {
      tag->resize(at + got);
      break;
    }
  }
  return tag->size();
}

bool write_all(FILE* out, const uint8_t* bytes, size_t n) { return std::fwrite(bytes, 1, n, out) == n; }

bool failed(std::string* error, const char* why) {
  *error = why;
  return false;
}

}  // namespace

bool lp_encrypt_stream(FILE* in, FILE* out, const LpSm4Key& key, bool live, std::string* error) {
  uint8_t header[13];  // file header and PreviousTagSize0
  if (read_full(in, header, 13) != 13 || std::memcmp(header, "FLV", 3) != 0) {
    return failed(error, "input is not an FLV stream");
  }
  if (!write_all(out, header, 13)) return failed(error, "write failed");

  std::vector<uint8_t> tag;
  for (;;) {
    uint8_t tag_header[11];
    size_t got = read_full(in, tag_header, 11);
    if (got == 0) break;
    if (got < 11) {
      write_all(out, tag_header, got);
      std::fprintf(stderr, "flv-encrypt: input ends inside a tag header; copied as it is\n");
      break;
    }
    uint32_t size = lp_be24(tag_header + 1);
    got = read_tag(in, size + 4, &tag);  // data and the previous-tag-size field after it
    if (got < size + 4) {
      write_all(out, tag_header, 11);
      write_all(out, tag.data(), got);
      std::fprintf(stderr, "flv-encrypt: input ends inside a tag; its bytes were copied unencrypted\n");
      break;
    }
    lp_crypt_tag(&key, LpCryptDirection::kEncrypt, tag_header[0], tag.data(), size);
    if (!write_all(out, tag_header, 11) || !write_all(out, tag.data(), tag.size())) {
      return failed(error, "write failed");
    }
    if (live) std::fflush(out);
  }
  return true;
}
