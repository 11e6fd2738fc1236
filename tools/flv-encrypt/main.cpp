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

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "encrypt_stream.h"
#include "sm4.h"

namespace {

const char kUsage[] = "usage: flv-encrypt --key KEY INPUT OUTPUT   (KEY: 16 bytes; - is stdin/stdout)\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "flv-encrypt: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Windows opens the standard streams in text mode, which would write every
  // 0x0A byte of the stream as 0x0D 0x0A and stop reading at a 0x1A.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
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

  std::string error;
  if (!lp_encrypt_stream(in, out, schedule, live, &error)) return fail(error);
  if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) return fail("write failed");
  return 0;
}
