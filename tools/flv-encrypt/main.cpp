// flv-encrypt: encrypts the audio and video payloads of an FLV file or live FLV
// stream with SM4 in the layout the player decrypts.
//
//   flv-encrypt --key-file KEYFILE INPUT OUTPUT   (- names standard input or output)
//   flv-encrypt --key KEY INPUT OUTPUT
//
// Tags are written as soon as they are complete, so a live stream can be piped
// through. The key is never printed. --key puts the key on the command line,
// where every local user can read it (ps, /proc); --key-file reads it from a
// file or, as "-", from the first line of standard input.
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

const char kUsage[] =
    "usage: flv-encrypt --key-file KEYFILE INPUT OUTPUT\n"
    "       flv-encrypt --key KEY INPUT OUTPUT\n"
    "  the key is 16 bytes; KEYFILE holds it (one line end after it is allowed),\n"
    "  KEYFILE - reads it as the first line of standard input; INPUT or OUTPUT - is stdin/stdout\n";

// Reads the key from `path` ("-": standard input, up to its first line end)
// into `key`; one LF or CR LF after the key is not part of it. At most a line
// longer than any key is read, so a wrong file gives an error, not a wait.
bool read_key_file(const std::string& path, std::string* key, std::string* error) {
  FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open the key file " + path + ": " + std::strerror(errno);
    return false;
  }
  key->clear();
  int c;
  while (key->size() <= 64 && (c = std::fgetc(file)) != EOF) {
    if (c == '\n' && path == "-") break;  // the line is all standard input gives
    key->push_back(char(c));
  }
  bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) {
    *error = "cannot read the key file " + path;
    return false;
  }
  if (!key->empty() && key->back() == '\n') key->pop_back();
  if (!key->empty() && key->back() == '\r') key->pop_back();
  return true;
}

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
  std::string key_file;
  std::vector<std::string> paths;
  int keys_given = 0;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--key" && i + 1 < argc) {
      key = argv[++i];
      keys_given++;
    } else if (arg == "--key-file" && i + 1 < argc) {
      key_file = argv[++i];
      keys_given++;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      paths.push_back(arg);
    }
  }
  if (keys_given != 1 || paths.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (key_file == "-" && paths[0] == "-") {
    std::fputs("flv-encrypt: standard input cannot carry both the key and the stream\n", stderr);
    return 2;
  }
  if (!key_file.empty()) {
    std::string error;
    if (!read_key_file(key_file, &key, &error)) return fail(error);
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
