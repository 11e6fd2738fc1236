// The application context and the shell's run function.
#pragma once

#include <cstdint>
#include <string>

#include "bridge.h"
#include "bundle.h"

struct SemanticVersion {
  int major, minor, patch;
};

// Parses "MAJOR.MINOR.PATCH" (no leading zeros); false when the text is not one.
bool parse_semantic_version(const std::string& text, SemanticVersion* out);

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string executable_name;
  std::string window_label;
  std::string window_title;
  double inner_width;
  double inner_height;
  std::string start_page;
  const Bundle* bundle;
  const uint8_t* icon_rgba;  // 64 x 64 RGBA
  int icon_size;
  Permissions permissions;
};

// Fills the context from the compiled-in configuration.
bool build_app_context(AppContext* context, std::string* error);

// Starts the application; returns the process exit status.
int lumo_run();
