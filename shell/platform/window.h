// The seam between the shell and the platform's window and web view. One
// implementation per platform (gtk_webkit.cpp today); nothing above this
// header knows which one is built.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bridge.h"
#include "bundle.h"
#include "trusted_certificate.h"

struct WindowSettings {
  std::string label;
  std::string title;
  double inner_width;
  double inner_height;
  bool resizable;
  // The bundle the web view's application origin serves, and the page it opens
  // first. How the origin is served is the platform's: a loopback server
  // (GTK) or the web view's request interception (WebView2).
  const Bundle* bundle;
  std::string start_page;
  const uint8_t* icon_rgba;  // icon_size x icon_size pixels
  int icon_size;
  std::vector<std::string> document_start_scripts;  // run before each page's own scripts
  bool developer_tools;
  std::vector<TrustedCertificate> trusted_certificates;
};

struct WindowHooks {
  // A bridge call from the window's page, once the platform has found its
  // sender allowed (bridge_sender_allowed); `user_gesture` says whether the
  // person clicked or typed just before. The reply settles the page's promise.
  std::function<BridgeReply(const std::string& label, const std::string& command, const BridgeArguments& args,
                            bool user_gesture)>
      on_command;
  // An address outside the application that a page would show or open (a
  // cancelled navigation, a new window): to the system's handler when the
  // policy lets it (window_policy.h). Empty when it went, else why not.
  std::function<std::string(const std::string& url, bool user_gesture)> open_outside;
};

// Creates the window and runs the event loop until it is closed. Returns the
// process exit status; on failure writes `error` and returns non-zero.
int platform_run_window(const WindowSettings& settings, const WindowHooks& hooks, std::string* error);

// Whether the machine has a GPU the web view can draw with. Without one WebGL
// is drawn in software; the pages are told, so they draw pictures another way.
bool platform_has_gpu();

// Hands an address to the system's default handler (browser, mail, phone).
bool platform_open_url(const std::string& url);

// Shows a start-up failure where the person sees it (the error stream already
// has it): a message box on Windows, where a program started from the desktop
// has no visible error stream.
void platform_show_fatal(const std::string& message);
