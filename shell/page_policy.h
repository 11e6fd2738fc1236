// The content-security policy each page of the bundle is served with.
#pragma once

#include <string>
#include <string_view>

// The policy for the page stored under `key` whose inline scripts and
// attribute handlers have the policy hashes `inline_hashes` (space-separated).
std::string page_policy(std::string_view key, std::string_view inline_hashes);
