#include "app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include <memory>

#include "generated_assets.h"
#include "log.h"
#include "outside_url.h"
#include "platform/window.h"
#include "trusted_certificate.h"
#include "window_policy.h"

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// Carries the result across the thread boundary. It lives in lumo_run's stack frame, which
// outlasts the thread because of the join.
struct ContextJob {
  AppContext context;
  std::string error;
  bool ok = false;
};

void* build_context_thread(void* job_pointer) {
  auto* job = static_cast<ContextJob*>(job_pointer);
  job->ok = build_app_context(&job->context, &job->error);
  return nullptr;
}

bool parse_number(const std::string& text, int* out) {
  // Nine digits at most keep the value within int: 999999999 is below 2147483647. A lone "0"
  // passes, "01" does not.
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return false;
  *out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *out = *out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool parse_semantic_version(const std::string& text, SemanticVersion* out) {
  size_t first = text.find('.');
  size_t second = first == std::string::npos ? first : text.find('.', first + 1);
  if (second == std::string::npos) return false;
  return parse_number(text.substr(0, first), &out->major) &&
         parse_number(text.substr(first + 1, second - first - 1), &out->minor) &&
         parse_number(text.substr(second + 1), &out->patch);
}

bool build_app_context(AppContext* c, std::string* error) {
  c->product_name = "lumoplayer";
  c->version_text = LP_VERSION;  // the build's one version (CMake's project version)
  if (!parse_semantic_version(c->version_text, &c->version)) {
    *error = "version " + c->version_text + " is not a semantic version";
    return false;
  }
  c->identifier = "com.lumoapp.app";
  c->executable_name = "lumoapp";
  c->window_label = "main";
  c->window_title = "LumoPlayer v" + c->version_text;
  c->inner_width = 850.0;
  c->inner_height = 760.0;
  c->start_page = "index.html";
  c->bundle = &lumo_bundle();
  c->icon_rgba = kWindowIcon;
  c->icon_size = 64;
  c->permissions.window_label = c->window_label;
  // 64 * 64 * 4 is 16384 bytes; the cast makes the whole product a size_t, like the sizeof it is
  // compared with.
  if (sizeof kWindowIcon != size_t(c->icon_size) * c->icon_size * 4) {
    *error = "the window icon is not 64 x 64 RGBA";
    return false;
  }
  return true;
}

namespace {

// Start-up failures end the program: the message goes to the error stream and
// wherever else the platform lets the person see it.
int fatal(const std::string& message) {
  // The message is passed as an argument, so a percent sign in it is not read as a format.
  shell_log("%s", message.c_str());
  platform_show_fatal(message);
  return 1;
}

}  // namespace

int lumo_run() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_t thread;
  pthread_attr_init(&attributes);
  if (pthread_attr_setstacksize(&attributes, kContextStack) != 0 ||
      pthread_create(&thread, &attributes, build_context_thread, &job) != 0) {
    return fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (!job.ok) {
    return fatal("The generated application context failed during creation: " + job.error);
  }
  const AppContext& context = job.context;

  WindowSettings settings;
  settings.label = context.window_label;
  settings.title = context.window_title;
  settings.inner_width = context.inner_width;
  settings.inner_height = context.inner_height;
  settings.resizable = true;
  settings.bundle = context.bundle;
  settings.start_page = context.start_page;
  settings.icon_rgba = context.icon_rgba;
  settings.icon_size = context.icon_size;
  settings.document_start_scripts = {kBridgeScript, kLinkOpenerScript, kConsoleLinesScript};
  // Without a GPU the pages draw pictures on a 2D canvas rather than with WebGL
  // drawn in software; WebKitGTK hides the renderer's name, so they are told.
  if (!platform_has_gpu()) settings.document_start_scripts.push_back("globalThis.lumoShell = Object.freeze({ gpu: false });");
  settings.developer_tools = false;
  // A local demo server's own certificate, trusted for the demo host only when
  // the person starting the program asks for it, and only for a name of this
  // machine: elsewhere it would let whoever holds its key pose as that host.
  if (const char* certificate = std::getenv("LUMO_DEMO_CERT"); certificate && *certificate) {
    const char* named = std::getenv("LUMO_DEMO_HOST");
    std::string host = named && *named ? named : "localhost";
    if (loopback_host(host)) {
      settings.trusted_certificates.push_back({host, certificate});
      shell_log("trusting the certificate %s for %s", certificate, host.c_str());
    } else {
      shell_log("not trusting the certificate %s: LUMO_DEMO_HOST must name this machine (localhost, *.localhost, "
                "127.x.x.x or ::1)", certificate);
    }
  }

  Permissions permissions = context.permissions;
  WindowHooks hooks;
  // One gate for every way out (open_url, new windows, cancelled navigations).
  auto gate = std::make_shared<OutsideOpenGate>();
  hooks.open_outside = [gate](const std::string& url, bool user_gesture) -> std::string {
    std::optional<std::string> address = outside_url(url);
    std::string refused = !address ? "url not allowed by the scope"
                          : !gate->permit(user_gesture, policy_now_ms())
                              ? "an address opens only on the person's click, a few at a time"
                          : !platform_open_url(*address) ? "cannot open the address"
                                                         : "";
    if (!refused.empty()) shell_log("not opened: %s (%s)", log_url(url).c_str(), refused.c_str());
    return refused;
  };
  hooks.on_command = [permissions, open = hooks.open_outside](const std::string& label, const std::string& command,
                                                              const BridgeArguments& args, bool user_gesture) {
    return bridge_handle(permissions, label, command, args,
                         [&](const std::string& url) { return open(url, user_gesture); });
  };
  std::string error;
  int status = platform_run_window(settings, hooks, &error);
  if (status != 0) return fatal("error while running application: " + error);
  return 0;
}
