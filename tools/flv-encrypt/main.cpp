// flv-encrypt: encrypts the audio and video payloads of an FLV file or live FLV
// stream with SM4 in the layout the player decrypts.
//
//   flv-encrypt --key KEY INPUT OUTPUT      (- names standard input or output)
//
// Tags are written as soon as they are complete, so a live stream can be piped
// through. The key is never printed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byte_order.h"
#include "payload_crypt.h"
#include "sm4.h"

namespace {

const char kUsage[] = "usage: flv-encrypt --key KEY INPUT OUTPUT   (KEY: 16 bytes; - is stdin/stdout)\n";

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

bool write_all(FILE* out, const uint8_t* bytes, size_t n) { return std::fwrite(bytes, 1, n, out) == n; }

int fail(const std::string& message) {
  std::fprintf(stderr, "flv-encrypt: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key;
  std::vector<std::string> paths;
  bool have_key = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--key" && i + 1 < argc) {
      key = argv[++i];
      have_key = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      paths.push_back(arg);
    }
  }
  if (!have_key || paths.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (key.size() != 16) {
    std::fprintf(stderr, "flv-encrypt: the key must be exactly 16 bytes, this one has %zu\n", key.size());
    return 2;
  }

  FILE* in = paths[0] == "-" ? stdin : std::fopen(paths[0].c_str(), "rb");
  if (!in) return fail("cannot open " + paths[0] + ": " + std::strerror(errno));
  FILE* out = paths[1] == "-" ? stdout : std::fopen(paths[1].c_str(), "wb");
  if (!out) return fail("cannot create " + paths[1] + ": " + std::strerror(errno));
  bool live = out == stdout;

  LpSm4Key schedule;
  lp_sm4_key_schedule(reinterpret_cast<const uint8_t*>(key.data()), &schedule);

  uint8_t header[13];  // file header and PreviousTagSize0
  if (read_full(in, header, 13) != 13 || std::memcmp(header, "FLV", 3) != 0) {
    return fail("input is not an FLV stream");
  }
  if (!write_all(out, header, 13)) return fail("write failed");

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
    tag.resize(size + 4);  // data and the previous-tag-size field after it
    got = read_full(in, tag.data(), tag.size());
    if (got < tag.size()) {
      write_all(out, tag_header, 11);
      write_all(out, tag.data(), got);
      std::fprintf(stderr, "flv-encrypt: input ends inside a tag; its bytes were copied unencrypted\n");
      break;
    }
    lp_crypt_tag(&schedule, LpCryptDirection::kEncrypt, tag_header[0], tag.data(), size);
    if (!write_all(out, tag_header, 11) || !write_all(out, tag.data(), tag.size())) {
      return fail("write failed");
    }
    if (live) std::fflush(out);
  }
  if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) return fail("write failed");
  return 0;
}
