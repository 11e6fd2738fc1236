// The window's rules, the same on every platform: which addresses its frames
// may show, which frame the bridge answers, the gesture rule and rate limit of
// opening addresses outside, the crash-loop limit, and the address table of
// what reaches the system's handler.
#include <gtest/gtest.h>

#include "outside_url.h"
#include "window_policy.h"

namespace {

const char kOrigin[] = "http://127.0.0.1:47810";

}  // namespace

TEST(WindowPolicy, OnlyTheApplicationsPagesLoadAndAClickSendsOthersToTheBrowser) {
  using D = NavigationDecision;
  struct Case {
    const char* url;
    bool gesture;
    D decision;
  };
  const Case cases[] = {
      {"http://127.0.0.1:47810/index.html", false, D::kAllow},
      {"http://127.0.0.1:47810/chat.html?decode=3", false, D::kAllow},
      {"http://127.0.0.1:47810", false, D::kAllow},
      {"blob:http://127.0.0.1:47810/2f0e-11", false, D::kAllow},  // a saved screenshot
      {"about:blank", false, D::kAllow},
      {"about:srcdoc", false, D::kAllow},
      {"https://www.example.com/", true, D::kOpenOutside},
      {"https://www.example.com/", false, D::kRefuse},  // a script's redirect, a meta refresh, a form
      {"http://127.0.0.1:47811/index.html", true, D::kOpenOutside},  // another port is another origin
      {"http://127.0.0.1:47810.example.com/", true, D::kOpenOutside},
      {"blob:https://www.example.com/2f0e-11", true, D::kRefuse},
      {"mailto:team@example.com", true, D::kOpenOutside},
      {"file:///etc/passwd", true, D::kRefuse},
      {"javascript:alert(1)", true, D::kRefuse},
      {"data:text/html,<p>x", true, D::kRefuse},
      {"about:config", false, D::kRefuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(navigation_decision(kOrigin, c.url, c.gesture), c.decision);
  }
}

TEST(WindowPolicy, TheBridgeAnswersOnlyTheApplicationsTopFrame) {
  EXPECT_TRUE(bridge_sender_allowed(kOrigin, "http://127.0.0.1:47810/index.html", true));
  EXPECT_FALSE(bridge_sender_allowed(kOrigin, "http://127.0.0.1:47810/index.html", false)) << "our page in a frame";
  EXPECT_FALSE(bridge_sender_allowed(kOrigin, "https://elsewhere.example/", true));
  EXPECT_FALSE(bridge_sender_allowed(kOrigin, "https://elsewhere.example/", false));
  EXPECT_FALSE(bridge_sender_allowed(kOrigin, "", true));
}

TEST(WindowPolicy, OpeningOutsideNeedsAGestureAndIsRateLimited) {
  EXPECT_TRUE(recent_user_input(1000, 1500));
  EXPECT_TRUE(recent_user_input(1000, 1000 + kUserInputSpanMs));
  EXPECT_FALSE(recent_user_input(1000, 1001 + kUserInputSpanMs));
  EXPECT_FALSE(recent_user_input(0, 500)) << "no input yet";
  EXPECT_FALSE(recent_user_input(2000, 1000)) << "a clock that went back";

  OutsideOpenGate gate;
  EXPECT_FALSE(gate.permit(false, 100)) << "no gesture";
  int64_t t = 1000;
  for (int i = 0; i < OutsideOpenGate::kOpensPerSpan; i++) EXPECT_TRUE(gate.permit(true, t + i));
  EXPECT_FALSE(gate.permit(true, t + 10)) << "a loop of clicks opens only a few";
  EXPECT_FALSE(gate.permit(true, t + OutsideOpenGate::kSpanMs - 1));
  EXPECT_TRUE(gate.permit(true, t + OutsideOpenGate::kSpanMs)) << "the span has passed";
}

TEST(WindowPolicy, AFourthRecoveryWithinAMinuteIsTheFatalOne) {
  RecoveryLimit limit;
  EXPECT_TRUE(limit.allow(0));
  EXPECT_TRUE(limit.allow(20000));
  EXPECT_TRUE(limit.allow(40000));
  EXPECT_FALSE(limit.allow(59999));

  RecoveryLimit spread;
  for (int64_t t = 0; t < 10 * RecoveryLimit::kSpanMs; t += RecoveryLimit::kSpanMs / 3 + 1) {
    EXPECT_TRUE(spread.allow(t)) << "three a minute, for long, are not a loop";
  }
}

TEST(OutsideUrl, AddressesAreWrittenOutAgainOrRefused) {
  struct Case {
    const char* url;
    const char* out;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://www.example.com/about", "https://www.example.com/about"},
      {"HTTPS://WWW.Example.COM/Path?Q=1#F", "https://www.example.com/Path?Q=1#F"},
      {"http://example.com", "http://example.com"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"https://user:secret@example.com/", nullptr},  // credentials
      {"https://example.com/a b", nullptr},
      {"https://example.com/\"x", nullptr},
      {"https://example.com/a\tb", nullptr},
      {"https://example.com/a\nb", nullptr},
      {"https://example.com/a\x7f", nullptr},
      {"https://example.com/a\\b", nullptr},
      {"https://", nullptr},
      {"http:example.com", nullptr},
      {"mailto:team@example.com", "mailto:team@example.com"},
      {"mailto:team@example.com?subject=Hi&body=Hello%20there", "mailto:team@example.com?subject=Hi&body=Hello%20there"},
      {"mailto:a@b\" /a \"C:\\Users\\me\\secret.docx", nullptr},
      {"mailto:?attach=~/.ssh/id_rsa", "mailto:"},
      {"mailto:a@b?subject=x&attach=/etc/passwd&body=y", "mailto:a@b?subject=x&body=y"},
      {"mailto:a@b?ATTACHMENT=/etc/passwd", "mailto:a@b"},
      {"mailto:a@b?%61ttach=/etc/passwd", "mailto:a@b"},  // a percent-escaped name is the same field
      {"mailto:", nullptr},
      {"tel:+4930123456", "tel:+4930123456"},
      {"TEL:+1-201-555-0123;ext=7", "tel:+1-201-555-0123;ext=7"},
      {"tel:+1\" --x", nullptr},
      {"tel:--help", nullptr},
      {"tel:+1/../x", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"smb://server/share", nullptr},
      {"", nullptr},
      {"://nothing", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<std::string> out = outside_url(c.url);
    ASSERT_EQ(out.has_value(), c.out != nullptr) << (out ? *out : "");
    if (out) {
      EXPECT_EQ(*out, c.out);
    }
  }
}
