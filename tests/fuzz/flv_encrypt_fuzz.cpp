// flv-encrypt on hostile FLV input: the stream is encrypted tag by tag through
// memory files, and decrypting every complete tag gives the input back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byte_order.h"
#include "encrypt_stream.h"
#include "payload_crypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  LpSm4Key key;
  lp_sm4_key_schedule(kKey, &key);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  char* written = nullptr;
  size_t written_size = 0;
  FILE* out = open_memstream(&written, &written_size);
  // The tool's notes on cut-off input go nowhere; the fuzzer's own reports keep stderr.
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  std::string error;
  bool ok = lp_encrypt_stream(in, out, key, false, &error);
  dup2(saved, 2);
  close(saved);
  close(null);
  std::fclose(in);
  std::fclose(out);

  bool flv = size >= 13 && std::memcmp(data, "FLV", 3) == 0;
  if (ok != flv || (ok && written_size != size)) {
    std::fprintf(stdout, "flv-encrypt: %s for %zu bytes in, %zu out\n", ok ? "accepted" : error.c_str(), size, written_size);
    std::abort();
  }
  // Decrypting each complete tag restores the input.
  auto* bytes = reinterpret_cast<uint8_t*>(written);
  for (size_t at = 13; ok && at + 11 <= size;) {
    uint32_t body = lp_be24(bytes + at + 1);
    if (at + 11 + body + 4 > size) break;
    lp_crypt_tag(&key, LpCryptDirection::kDecrypt, bytes[at], bytes + at + 11, body);
    at += 11 + body + 4;
  }
  if (ok && std::memcmp(bytes, data, size) != 0) std::abort();
  std::free(written);
  return 0;
}
