// The shell's loopback HTTP server and the bundle's serving: any request head
// gets an answer without a crash, and whatever is served is a file of the
// bundle; any path serves a bundle file or nothing, and percent-decoded paths
// are valid UTF-8.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bundle.h"
#include "http_server.h"

const Bundle& sample_bundle();

namespace {

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto c = uint8_t(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++) {
      if ((uint8_t(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s for input of %zu bytes\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Bundle& bundle = sample_bundle();

  HttpAnswer answer = http_answer(bundle, input, 8080);
  if (answer.status != 200 && answer.status != 400 && answer.status != 403 && answer.status != 404 &&
      answer.status != 405) {
    fail("unexpected status", input);
  }
  http_response_bytes(answer);

  auto served = bundle_serve(bundle, input);
  if (served && !bundle_find(bundle, served->key)) fail("served a file outside the bundle", input);
  if (!valid_utf8(bundle_decode_path(input))) fail("decoded path is not UTF-8", input);
  return 0;
}
