// The WebView2 runtime check: which versions can show the pages, and what the
// person is told when none is installed or it is too old.
#include <gtest/gtest.h>

#include "webview_runtime.h"

TEST(WebViewRuntime, NewEnoughVersionsPassAndOthersNameWhatToInstall) {
  // The first runtime whose request filter sees the workers' requests is the
  // oldest accepted: before it, worker scripts would come from the network.
  const std::pair<const char*, bool> cases[] = {
      {"131.0.2903.40", true},  {"131.0.2903.70 beta", true}, {"131.0.2903.41", true}, {"138.0.3351.83", true},
      {"1000.0.0.0", true},     {"131.0.2903.39", false},     {"131.0.2849.99", false}, {"130.0.2849.80", false},
      {"122.0.2365.46", false}, {"120.0.2210.91", false},     {"86.0.616.0", false},    {"9.0.0.0", false},
      {"garbage", false},       {"131..2903.40", false},
  };
  for (const auto& [version, ok] : cases) {
    std::string problem = webview_runtime_problem(version);
    EXPECT_EQ(problem.empty(), ok) << version << ": " << problem;
    if (!ok) {
      EXPECT_NE(problem.find(std::string("The Microsoft Edge WebView2 Runtime ") + version + " is too old"),
                std::string::npos) << problem;
      EXPECT_NE(problem.find("131.0.2903.40 or later"), std::string::npos) << problem;
    }
  }
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    std::string problem = webview_runtime_problem(none);
    EXPECT_EQ(problem.rfind("The Microsoft Edge WebView2 Runtime is not installed.", 0), 0u) << problem;
    EXPECT_NE(problem.find("Install the Evergreen WebView2 Runtime"), std::string::npos) << problem;
  }
}
