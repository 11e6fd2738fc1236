// Start-up: the application context, the window settings handed to the
// platform, and the fatal messages when the window cannot run. The platform
// here is a recording stand-in; the real ones are exercised by the window
// tests (GTK under Xvfb, WebView2 under Wine).
#include <gtest/gtest.h>

#include "app.h"
#include "platform/window.h"

namespace {

struct Platform {
  int status = 0;
  std::string error;
  WindowSettings settings{};
  std::vector<std::string> shown;
  std::vector<std::string> opened;
  std::vector<std::string> refused;  // the replies to calls that opened nothing
  bool gpu = true;
} platform;

}  // namespace

int platform_run_window(const WindowSettings& settings, const WindowHooks& hooks, std::string* error) {
  platform.settings = settings;
  // The page's link opener reaches the platform's URL handler through the hooks.
  auto url = [](const std::string& name) -> std::optional<BridgeArgument> {
    if (name != "url") return std::nullopt;
    return BridgeArgument{BridgeArgument::Type::kText, "https://example.org/about"};
  };
  hooks.on_command(settings.label, "open_url", url, true);
  // Without the person's click or key nothing opens, nor past a few at a time.
  platform.refused.push_back(hooks.on_command(settings.label, "open_url", url, false).value);
  for (int i = 0; i < 3; i++) {
    std::string refused = hooks.open_outside("https://example.org/page?n=" + std::to_string(i), true);
    if (!refused.empty()) platform.refused.push_back(refused);
  }
  platform.refused.push_back(hooks.open_outside("file:///etc/passwd", true));
  *error = platform.error;
  return platform.status;
}

bool platform_open_url(const std::string& url) {
  platform.opened.push_back(url);
  return true;
}

void platform_show_fatal(const std::string& message) { platform.shown.push_back(message); }

bool platform_has_gpu() { return platform.gpu; }

TEST(Startup, ContextHoldsTheIdentityAndWindowSettings) {
  AppContext context;
  std::string error;
  ASSERT_TRUE(build_app_context(&context, &error)) << error;
  EXPECT_EQ(context.version_text, "2.3.9");
  EXPECT_EQ(context.version.major, 2);
  EXPECT_EQ(context.version.minor, 3);
  EXPECT_EQ(context.version.patch, 9);
  EXPECT_EQ(context.product_name, "lumoplayer");
  EXPECT_EQ(context.identifier, "com.lumoapp.app");
  EXPECT_EQ(context.window_title, "LumoPlayer v2.3.9");
  EXPECT_EQ(context.inner_width, 850.0);
  EXPECT_EQ(context.inner_height, 760.0);
  EXPECT_EQ(context.start_page, "index.html");
  EXPECT_EQ(context.icon_size, 64);
}

TEST(Startup, RunHandsThePlatformTheWindowAndReportsItsFailure) {
  platform = {};
  EXPECT_EQ(lumo_run(), 0);
  EXPECT_EQ(platform.settings.label, "main");
  EXPECT_EQ(platform.settings.title, "LumoPlayer v2.3.9");
  EXPECT_EQ(platform.settings.start_page, "index.html");
  EXPECT_EQ(platform.settings.bundle, &lumo_bundle());
  EXPECT_TRUE(platform.settings.resizable);
  EXPECT_FALSE(platform.settings.developer_tools);
  EXPECT_EQ(platform.settings.document_start_scripts.size(), 3u);
  EXPECT_EQ(platform.opened, (std::vector<std::string>{"https://example.org/about", "https://example.org/page?n=0",
                                                       "https://example.org/page?n=1"}));
  EXPECT_EQ(platform.refused, (std::vector<std::string>{"an address opens only on the person's click, a few at a time",
                                                        "an address opens only on the person's click, a few at a time",
                                                        "url not allowed by the scope"}));
  EXPECT_TRUE(platform.shown.empty());

  // Without a GPU the pages are told, before their own scripts run.
  platform = {};
  platform.gpu = false;
  EXPECT_EQ(lumo_run(), 0);
  ASSERT_EQ(platform.settings.document_start_scripts.size(), 4u);
  EXPECT_NE(platform.settings.document_start_scripts[3].find("lumoShell = Object.freeze({ gpu: false })"), std::string::npos);

  platform = {};
  platform.status = 1;
  platform.error = "The Microsoft Edge WebView2 Runtime is not installed.";
  testing::internal::CaptureStderr();
  EXPECT_NE(lumo_run(), 0);
  std::string printed = testing::internal::GetCapturedStderr();
  const std::string message = "error while running application: The Microsoft Edge WebView2 Runtime is not installed.";
  EXPECT_NE(printed.find(message), std::string::npos) << printed;
  EXPECT_EQ(platform.shown, std::vector<std::string>{message});
}

TEST(Startup, SemanticVersionsParseStrictly) {
  SemanticVersion v{};
  EXPECT_TRUE(parse_semantic_version("10.0.7", &v));
  EXPECT_EQ(v.major, 10);
  for (const char* bad : {"2.3", "2.3.9.0", "02.3.9", "2.3.x", "", "2..9", "-1.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad, &v)) << bad;
  }
}

namespace {

void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) setenv(name, value, 1); else unsetenv(name);
#endif
}

}  // namespace

// LUMO_DEMO_CERT's certificate is trusted for LUMO_DEMO_HOST (localhost when
// unset) only when that names this machine.
TEST(Startup, TheDemoCertificateIsTrustedForLoopbackHostsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "localhost"}, {"demo.localhost", "demo.localhost"}, {"127.0.0.1", "127.0.0.1"},
      {"example.org", nullptr}, {"localhost.example.org", nullptr}, {"10.0.0.2", nullptr},
  };
  set_variable("LUMO_DEMO_CERT", "demo-cert.pem");
  for (const auto& [host, trusted] : cases) {
    SCOPED_TRACE(host ? host : "(unset)");
    set_variable("LUMO_DEMO_HOST", host);
    platform = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(lumo_run(), 0);
    std::string printed = testing::internal::GetCapturedStderr();
    if (trusted) {
      ASSERT_EQ(platform.settings.trusted_certificates.size(), 1u);
      EXPECT_EQ(platform.settings.trusted_certificates[0].host, trusted);
      EXPECT_EQ(platform.settings.trusted_certificates[0].pem_file, "demo-cert.pem");
    } else {
      EXPECT_TRUE(platform.settings.trusted_certificates.empty());
      EXPECT_NE(printed.find("not trusting the certificate demo-cert.pem: LUMO_DEMO_HOST must name this machine"),
                std::string::npos) << printed;
    }
  }
  set_variable("LUMO_DEMO_CERT", nullptr);
  set_variable("LUMO_DEMO_HOST", nullptr);
}
