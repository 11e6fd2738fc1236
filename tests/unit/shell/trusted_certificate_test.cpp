// Matching a server's certificate against the one trusted for its host.
#include <gtest/gtest.h>

#include "trusted_certificate.h"

namespace {

// Decides trust by comparing certificate text. pem_certificate_body takes what stands between the
// first pair of marks and drops the line breaks, url_host takes the host out of a URL, and
// certificate_trusted wants one entry to match in both. The sample has two blocks, the first
// broken over two lines, so the tests can show that the second is ignored and line breaks do not
// count.
const char kPem[] =
    "-----BEGIN CERTIFICATE-----\r\n"
    "MIIBszCCAVmgAwIBAgIUQ\r\n"
    "AbCd+/==\r\n"
    "-----END CERTIFICATE-----\r\n"
    "-----BEGIN CERTIFICATE-----\nSECOND\n-----END CERTIFICATE-----\n";

}  // namespace

TEST(TrustedCertificate, ComparesTheFirstBlockWithoutLineBreaksForItsHostOnly) {
  EXPECT_EQ(pem_certificate_body(kPem), "MIIBszCCAVmgAwIBAgIUQAbCd+/==");
  // Without an end mark there is no body, and the result is the same empty string as for text with
  // no certificate.
  EXPECT_EQ(pem_certificate_body("-----BEGIN CERTIFICATE-----\nABC"), "");
  EXPECT_EQ(pem_certificate_body("no certificate"), "");

  // User name, port, path, query and the brackets of an IPv6 address are dropped, and the host is
  // put in lower case.
  const struct {
    const char* url;
    const char* host;
  } hosts[] = {
      {"https://LocalHost:8443/live.flv", "localhost"}, {"wss://127.0.0.1/ws", "127.0.0.1"},
      {"https://[::1]:9000/a", "::1"},                   {"https://user:pw@demo.test/x?y#z", "demo.test"},
      {"https://demo.test?x=1", "demo.test"},           {"not a url", ""},
  };
  for (const auto& c : hosts) EXPECT_EQ(url_host(c.url), c.host) << c.url;

  // Entries hold the host in lower case and the body already reduced, the same forms url_host and
  // pem_certificate_body return.
  std::vector<TrustedCertificateBody> trusted = {{"localhost", pem_certificate_body(kPem)}};
  EXPECT_TRUE(certificate_trusted(trusted, "https://localhost:8443/live.flv", kPem));
  // The same block with other line breaks is the same certificate.
  EXPECT_TRUE(certificate_trusted(trusted, "wss://localhost/ws",
                                  "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQAbCd+/==\n-----END CERTIFICATE-----"));
  EXPECT_FALSE(certificate_trusted(trusted, "https://elsewhere.test/", kPem));  // another host
  // Only the last character differs, X for =, so the whole body has to match.
  EXPECT_FALSE(certificate_trusted(trusted, "https://localhost/",
                                   "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQAbCd+/=X\n-----END CERTIFICATE-----"));
  EXPECT_FALSE(certificate_trusted(trusted, "https://localhost/", ""));
  // "garbage" reduces to an empty body, equal to the entry's own. Two empty bodies must not count
  // as a match.
  EXPECT_FALSE(certificate_trusted({{"localhost", ""}}, "https://localhost/", "garbage"));
}

// The demo certificate is trusted only for names of this machine.
TEST(TrustedCertificate, OnlyLoopbackNamesCountAsThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},         {"LocalHost", true},        {"localhost.", true},      {"demo.localhost", true},
      {"a.b.localhost", true},     {"127.0.0.1", true},        {"127.1.2.254", true},     {"::1", true},
      {"[::1]", true},             {"example.org", false},     {"localhost.example", false}, {"notlocalhost", false},
      {"evil.org.localhost.example", false}, {".localhost", false}, {"a..localhost", false}, {"128.0.0.1", false},
      {"127.0.0.256", false},      {"127.0.0", false},         {"127.0.0.01", false},     {"127.0.0.1.", false},
      {"0x7f.0.0.1", false},       {"::2", false},             {"", false},               {"local host", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(loopback_host(host), loopback) << host;
}
