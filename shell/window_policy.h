// What the window lets the pages in it do, decided once for every platform:
// which addresses its frames may show, which frame may use the bridge, when an
// address may go out to the system's handler, and how often a page whose
// process ended is loaded again. The platform files ask; they decide nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

enum class NavigationDecision {
  kAllow,        // the application's own
  kOpenOutside,  // cancelled; the address goes to the system's browser
  kRefuse,       // cancelled
};

// A navigation of the main frame or of a subframe to `url`, for a window
// whose pages come from `origin` ("http://host[:port]"). The application's
// pages, its blobs (saved files) and blank documents load; anything else is
// cancelled, and handed to the system's browser when the person clicked for it.
NavigationDecision navigation_decision(std::string_view origin, std::string_view url, bool user_gesture);

// Whether a bridge message may be answered: it comes from the top frame, and
// that frame shows a page of the application origin.
bool bridge_sender_allowed(std::string_view origin, std::string_view page_url, bool top_frame);

// Whether the person's last click or key (`last_input_ms`, 0 for none) is
// recent enough at `now_ms` to count as asking for what a page does now.
// As long as a browser's transient user activation lasts: a page's handler
// on a busy machine may make its call well after the click.
bool recent_user_input(int64_t last_input_ms, int64_t now_ms);
constexpr int64_t kUserInputSpanMs = 5000;

// Addresses and windows a page opens outside (open_url, window.open, links
// with a target): only on the person's gesture, and a few in a span, so a page
// cannot open the browser in a loop.
class OutsideOpenGate {
 public:
  static constexpr int kOpensPerSpan = 3;
  static constexpr int64_t kSpanMs = 10000;
  bool permit(bool user_gesture, int64_t now_ms);

 private:
  std::deque<int64_t> granted_;
};

// A page whose process keeps ending is given up on: more than three
// recoveries within a minute take the fatal path.
class RecoveryLimit {
 public:
  static constexpr int kMaxRecoveries = 3;
  static constexpr int64_t kSpanMs = 60000;
  // Counts one recovery at `now_ms`; false when it is one too many.
  bool allow(int64_t now_ms);

 private:
  std::deque<int64_t> recoveries_;
};

// A monotonic clock in milliseconds for the limits above.
int64_t policy_now_ms();
