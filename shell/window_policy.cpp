/*
 * Answers the window's policy questions about navigation, page messages, outside opens and
 * recoveries. The free functions keep no state, while the two limiters each hold a queue of times,
 * oldest first, and drop expired ones before counting. Times passed to a limiter must come from
 * one clock that never runs back, as policy_now_ms does.
 */
#include "window_policy.h"

#include <chrono>

#include "http_answer.h"
#include "outside_url.h"

namespace {

// Drops the times older than `span` before `now`.
void forget_before(std::deque<int64_t>& times, int64_t now, int64_t span) {
  while (!times.empty() && now - times.front() >= span) times.pop_front();
}

}  // namespace

NavigationDecision navigation_decision(std::string_view origin, std::string_view url, bool user_gesture) {
  if (url_on_origin(origin, url)) return NavigationDecision::kAllow;
  // A blob URL names the origin that made it: "blob:http://host/uuid".
  if (url.substr(0, 5) == "blob:" && url_on_origin(origin, url.substr(5))) return NavigationDecision::kAllow;
  if (url == "about:blank" || url == "about:srcdoc") return NavigationDecision::kAllow;
  if (user_gesture && outside_url(url)) return NavigationDecision::kOpenOutside;
  return NavigationDecision::kRefuse;
}

bool bridge_sender_allowed(std::string_view origin, std::string_view page_url, bool top_frame) {
  return top_frame && url_on_origin(origin, page_url);
}

// Zero or less counts as no input yet, and an input time later than now is refused.
bool recent_user_input(int64_t last_input_ms, int64_t now_ms) {
  return last_input_ms > 0 && now_ms >= last_input_ms && now_ms - last_input_ms <= kUserInputSpanMs;
}

// Only granted opens are recorded, so refused tries do not prolong the wait.
bool OutsideOpenGate::permit(bool user_gesture, int64_t now_ms) {
  if (!user_gesture) return false;
  forget_before(granted_, now_ms, kSpanMs);
  if (int(granted_.size()) >= kOpensPerSpan) return false;
  granted_.push_back(now_ms);
  return true;
}

// Refused attempts are recorded too, so steady retries keep it refusing until enough of them age
// out.
bool RecoveryLimit::allow(int64_t now_ms) {
  forget_before(recoveries_, now_ms, kSpanMs);
  recoveries_.push_back(now_ms);
  return int(recoveries_.size()) <= kMaxRecoveries;
}

int64_t policy_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
