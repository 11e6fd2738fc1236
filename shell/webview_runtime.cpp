#include "webview_runtime.h"

#include <cstdlib>
#include <vector>

// The first runtime whose request filter takes request source kinds and so
// also sees the workers' requests (the video worker, the threaded core's glue
// and its thread workers). On older runtimes those requests would leave the
// web view for whatever listens on the origin's port on loopback, and a script
// from there would run on our origin with the core's memory and its key.
const char kWebViewRuntimeMinimum[] = "131.0.2903.40";

namespace {

const char kWhereToGetIt[] =
    "Install the Evergreen WebView2 Runtime from Microsoft "
    "(https://go.microsoft.com/fwlink/p/?LinkId=2124703) and start LumoPlayer again.";

// The numbers of a dotted version; empty when the text is not one.
std::vector<long> version_numbers(const std::string& text) {
  std::vector<long> numbers;
  size_t start = 0;
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return {};
    numbers.push_back(std::strtol(part.c_str(), nullptr, 10));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return numbers;
}

}  // namespace

std::string webview_runtime_problem(const char* version) {
  if (!version || !*version) return std::string("The Microsoft Edge WebView2 Runtime is not installed. ") + kWhereToGetIt;
  // The runtime may add a channel after a space ("120.0.2210.91 beta").
  std::string text = version;
  std::vector<long> have = version_numbers(text.substr(0, text.find(' ')));
  std::vector<long> need = version_numbers(kWebViewRuntimeMinimum);
  if (!have.empty() && !(have < need)) return "";
  return webview_runtime_too_old(text);
}

std::string webview_runtime_too_old(const std::string& version) {
  return "The Microsoft Edge WebView2 Runtime " + version + " is too old: LumoPlayer needs " + kWebViewRuntimeMinimum +
         " or later. " + kWhereToGetIt;
}
