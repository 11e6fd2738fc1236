// Certificates the web view accepts for one host although no authority vouches
// for them (a local demo server's own). WebKitGTK takes the file itself; on
// WebView2 the shell compares the certificate of each failed TLS handshake.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TrustedCertificate {
  std::string host;
  std::string pem_file;
};

// A trusted certificate as compared: its host, and the base64 text of its
// DER bytes (the PEM block without its lines and spaces).
struct TrustedCertificateBody {
  std::string host;
  std::string body;
};

// The first certificate block of PEM text as above; empty when there is none.
std::string pem_certificate_body(std::string_view pem);

// The host of an absolute address, lower-cased, without port, user or brackets.
std::string url_host(std::string_view url);

// Whether `host` names this machine: "localhost" and names under ".localhost",
// 127.0.0.0/8 in dotted form, and ::1 (with or without brackets), any case.
// A certificate no authority vouches for is trusted for these only.
bool loopback_host(std::string_view host);

// Whether the server at `url` showing the certificate `pem` is one of `trusted`.
bool certificate_trusted(const std::vector<TrustedCertificateBody>& trusted, std::string_view url, std::string_view pem);
