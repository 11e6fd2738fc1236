// The window and web view on GTK 3 with WebKitGTK (API 4.1).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "http_server.h"
#include "log.h"
#include "platform/window.h"
#include "window_policy.h"

namespace {

constexpr uint16_t kPreferredPort = 47810;  // a stable origin keeps the pages' local storage
constexpr int kPortTries = 10;

struct WindowState {
  const WindowSettings* settings;
  const WindowHooks* hooks;
  WebKitWebView* view = nullptr;
  std::string origin;        // the loopback server's
  std::string bridge_token;  // known only to the top frame's bridge script
  std::string relay_script;  // where the top frame reaches the stream relay, and its secret
  int64_t last_input_ms = 0;  // the person's last click, key or touch in the view
  RecoveryLimit recoveries;
  std::string failure;  // why the window closed on its own
};

// A random text that the top frame's bridge script sends with each call.
// WebKit offers the message handler to every frame, so a frame of another
// site could call it directly; without the token its calls are refused.
std::string random_token() {
  char* uuid = g_uuid_string_random();
  std::string token = uuid;
  g_free(uuid);
  return token;
}

BridgeArgument::Type type_of(JSCValue* value) {
  if (jsc_value_is_string(value)) return BridgeArgument::Type::kText;
  if (jsc_value_is_number(value)) return BridgeArgument::Type::kNumber;
  if (jsc_value_is_boolean(value)) return BridgeArgument::Type::kBoolean;
  if (jsc_value_is_null(value)) return BridgeArgument::Type::kNull;
  if (jsc_value_is_array(value)) return BridgeArgument::Type::kArray;
  return BridgeArgument::Type::kObject;
}

// Whether the machine has a GPU that GL can render on (a DRM render node).
bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

// Whether WebKit's sandbox can start its web process here, or why not. The
// sandbox is bubblewrap (with xdg-dbus-proxy between the web process and the
// session bus); where user namespaces are refused, as in many containers,
// bubblewrap cannot start, and a sandboxed web process would end at once, so
// the probe runs bubblewrap the way WebKit does before the sandbox is chosen.
bool sandbox_can_start(std::string* why) {
  gchar* bwrap = g_find_program_in_path("bwrap");
  gchar* proxy = g_find_program_in_path("xdg-dbus-proxy");
  bool found = bwrap && proxy;
  if (!found) *why = std::string(bwrap ? "xdg-dbus-proxy" : "bwrap (bubblewrap)") + " is not installed";
  if (found) {
    const gchar* argv[] = {bwrap, "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-pid",
                           "--unshare-ipc", "--unshare-uts", "--unshare-user-try", "--unshare-cgroup-try",
                           "--die-with-parent", "--", "/bin/true", nullptr};
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    found = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                         nullptr, &err, &status, &error) &&
            g_spawn_check_wait_status(status, nullptr);
    if (!found) {
      std::string said = error ? error->message : err ? g_strstrip(err) : "";
      *why = "bubblewrap cannot start here (" + (said.empty() ? "exit status " + std::to_string(status) : said) + ")";
    }
    g_clear_error(&error);
    g_free(err);
  }
  g_free(bwrap);
  g_free(proxy);
  return found;
}

std::string text_of(JSCValue* value) {
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer user) {
  auto* state = static_cast<WindowState*>(user);
  std::string command;
  std::string token;
  JSCValue* args = nullptr;
  if (jsc_value_is_object(message)) {
    JSCValue* name = jsc_value_object_get_property(message, "command");
    if (jsc_value_is_string(name)) command = text_of(name);
    g_object_unref(name);
    JSCValue* sent_token = jsc_value_object_get_property(message, "token");
    if (jsc_value_is_string(sent_token)) token = text_of(sent_token);
    g_object_unref(sent_token);
    args = jsc_value_object_get_property(message, "args");
  }
  const char* page = webkit_web_view_get_uri(state->view);
  if (!bridge_sender_allowed(state->origin, page ? page : "", !token.empty() && token == state->bridge_token)) {
    shell_log("bridge: a call from another frame or page was refused");
    webkit_script_message_reply_return_error_message(reply, "the bridge answers only the application's own page");
    if (args) g_object_unref(args);
    return TRUE;
  }
  BridgeArguments lookup = [args](const std::string& key) -> std::optional<BridgeArgument> {
    if (!args || !jsc_value_is_object(args) || !jsc_value_object_has_property(args, key.c_str())) return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(args, key.c_str());
    std::optional<BridgeArgument> out;
    if (!jsc_value_is_undefined(value)) out = BridgeArgument{type_of(value), text_of(value)};
    g_object_unref(value);
    return out;
  };
  BridgeReply answer = state->hooks->on_command(state->settings->label, command, lookup,
                                                recent_user_input(state->last_input_ms, policy_now_ms()));
  if (answer.ok) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer.value.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.value.c_str());
  }
  if (args) g_object_unref(args);
  return TRUE;
}

// Saves into the user's download folder under the suggested name, never over
// an existing file: "name (1).ext", "name (2).ext", ... instead.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string directory = folder ? folder : std::string(g_get_home_dir()) + "/Downloads";
  g_mkdir_with_parents(directory.c_str(), 0755);
  char* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
  std::string name = base;
  g_free(base);
  if (name == "." || name == ".." || name == "/") name = "download";
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::string path = directory + "/" + name;
  for (int n = 1; g_file_test(path.c_str(), G_FILE_TEST_EXISTS); n++) {
    path = directory + "/" + stem + " (" + std::to_string(n) + ")" + extension;
  }
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// A player window, not a browser: no Back, Reload, Save or Inspect menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Frames show only the application's pages. A navigation elsewhere (a link,
// a form, a script's redirect, a meta refresh, in the page or in a frame) and
// a new window are cancelled; the person's click sends the address to the
// system's browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer user) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // answers: WebKit's own handling (downloads)
  }
  auto* state = static_cast<WindowState*>(user);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  bool gesture = webkit_navigation_action_is_user_gesture(action);
  NavigationDecision verdict = navigation_decision(state->origin, url, gesture);
  if (verdict == NavigationDecision::kAllow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationDecision::kAllow) {
    webkit_web_view_load_uri(state->view, url.c_str());  // one of ours for a new window: here, as on Windows
  } else if (verdict == NavigationDecision::kOpenOutside) {
    state->hooks->open_outside(url, gesture);
  } else {
    shell_log("a page's navigation to %s was cancelled", log_url(url).c_str());
  }
  return TRUE;
}

// The person's clicks, keys and touches, for the gesture rule of bridge calls.
gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer user) {
  static_cast<WindowState*>(user)->last_input_ms = policy_now_ms();
  return FALSE;  // the page gets it as before
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

bool platform_open_url(const std::string& url) {
  // The programs started get the environment without what only our web
  // process is meant to have.
  GAppLaunchContext* launch = g_app_launch_context_new();
  g_app_launch_context_unsetenv(launch, "JSC_useSharedArrayBuffer");
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), launch, &error);
  if (error) {
    shell_log("cannot open %s: %s", log_url(url).c_str(), error->message);
    g_error_free(error);
  }
  g_object_unref(launch);
  return ok;
}

namespace {

// The scripts every document gets at its start, and the bridge's message handler.
// Only the top frame gets them: the bridge's token must reach no other frame,
// and the other scripts serve the application's page, which is the top one.
WebKitUserContentManager* make_content_manager(const WindowSettings& settings, WindowState* state) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string token_script = "globalThis.lumoBridgeToken = '" + state->bridge_token + "';";
  std::vector<std::string> sources = {token_script, state->relay_script};
  sources.insert(sources.end(), settings.document_start_scripts.begin(), settings.document_start_scripts.end());
  for (const std::string& source : sources) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, "script-message-with-reply-received::lumoBridge", G_CALLBACK(on_bridge_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumoBridge", nullptr);
  return content;
}

// What the pages may use: Web Audio, WebGL, media and MSE, console lines on stdout.
void configure_web_view(WebKitWebView* view, const WindowSettings& settings) {
  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(web_settings, settings.developer_tools);
  webkit_settings_set_enable_webaudio(web_settings, TRUE);
  webkit_settings_set_enable_webgl(web_settings, TRUE);
  webkit_settings_set_enable_mediasource(web_settings, TRUE);
  webkit_settings_set_enable_media(web_settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, TRUE);  // the core logs there
  // Without a GPU, WebKit's compositor draws every picture of the page again with
  // software GL, at more cost than painting the page without compositing
  // (measured under Xvfb: the web process 90 % -> 55 % of a core on a 640 x 360 stream).
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

// Certificates the settings trust, each for its one host only.
bool trust_certificates(WebKitWebContext* context, const WindowSettings& settings, std::string* error) {
  for (const TrustedCertificate& trusted : settings.trusted_certificates) {
    GError* failure = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(trusted.pem_file.c_str(), &failure);
    if (!certificate) {
      *error = "cannot read the certificate " + trusted.pem_file + ": " + failure->message;
      g_error_free(failure);
      return false;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, trusted.host.c_str());
    g_object_unref(certificate);
  }
  return true;
}

// The page's process ended without being asked to (a crash, or the memory
// limit): the page is loaded again rather than leaving a dead window, unless
// it keeps ending (RecoveryLimit): then the window closes with the fatal message.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer user) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* state = static_cast<WindowState*>(user);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory";
  if (!state->recoveries.allow(policy_now_ms())) {
    state->failure = std::string("the page's process keeps ending (") + why + ", more than " +
                     std::to_string(RecoveryLimit::kMaxRecoveries) + " times within a minute)";
    gtk_main_quit();
    return;
  }
  shell_log("the page's process ended (%s); loading the page again", why);
  webkit_web_view_reload(view);
}

// The top-level window with its name, title, size and icon, holding the view.
GtkWidget* make_window(const WindowSettings& settings, GtkWidget* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, settings.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), int(settings.inner_width), int(settings.inner_height));
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  if (settings.icon_rgba) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(settings.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, settings.icon_size,
                                               settings.icon_size, settings.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  return window;
}

}  // namespace

int platform_run_window(const WindowSettings& settings, const WindowHooks& hooks, std::string* error) {
  // The application origin: the bundle on a loopback port (a plain-http
  // loopback origin is a secure context and may still load http and ws streams).
  static LoopbackServer server(*settings.bundle);
  if (!server.start(kPreferredPort, kPortTries, error) && !server.start(0, 1, error)) return 1;
  // HTTP-FLV streams reach the pages through the shell's relay, past the web
  // view's six connections to one server (stream_relay.h).
  std::string relay_secret = server.enable_relay();
  if (!server.serve_in_background(error)) return 1;
  if (!gtk_init_check(nullptr, nullptr)) {
    *error = "cannot open the display";
    return 1;
  }
  // WebKitGTK's JavaScript engine keeps SharedArrayBuffer off unless told,
  // even on a cross-origin isolated page; the web process it starts inherits
  // this, and the pages (all of them the bundle's, all isolated) may then run
  // the threaded core. Set before the first web view starts its process.
  g_setenv("JSC_useSharedArrayBuffer", "1", TRUE);
  // The web process parses what streams send (and hands it to GStreamer's
  // decoders): it runs in WebKit's sandbox wherever the sandbox can start.
  // This must be chosen before the first web process starts.
  std::string no_sandbox;
  if (sandbox_can_start(&no_sandbox)) {
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    shell_log("the page's process runs in WebKit's sandbox");
  } else {
    shell_log("the page's process runs without WebKit's sandbox: %s", no_sandbox.c_str());
  }
  WindowState state{&settings, &hooks};
  state.origin = server.origin();
  state.bridge_token = random_token();
  state.relay_script = "globalThis.lumoRelay = Object.freeze({ address: '" + server.relay_address() + "', secret: '" +
                       relay_secret + "' });";
  WebKitUserContentManager* content = make_content_manager(settings, &state);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  state.view = WEBKIT_WEB_VIEW(view);
  configure_web_view(WEBKIT_WEB_VIEW(view), settings);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  for (const char* input : {"button-press-event", "key-press-event", "touch-event"}) {
    g_signal_connect(view, input, G_CALLBACK(on_user_input), &state);
  }
  if (!trust_certificates(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), settings, error)) return 1;
  GtkWidget* window = make_window(settings, view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (server.origin() + "/" + settings.start_page).c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  g_object_unref(content);
  if (!state.failure.empty()) {
    *error = state.failure;
    return 1;
  }
  return 0;
}

// Started from a terminal or the desktop's launcher, GTK programs report on the
// error stream, which the launcher's log keeps.
void platform_show_fatal(const std::string&) {}

bool platform_has_gpu() { return has_gpu_render_node(); }
