// The content bundle: a read-only table, compiled into the executable, that
// maps each path of the web folder to its Brotli-compressed bytes; and the
// serving of one request from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct BundleEntry {
  const char* key;      // "/images/play.png"
  const uint8_t* data;  // Brotli stream; entries with equal files share it
  uint32_t size;
  uint32_t original_size;
  // Pages only: the policy hashes ("'sha256-...'", space-separated) of the
  // page's inline scripts and attribute handlers; nullptr for other files.
  const char* inline_hashes;
};

struct Bundle {
  const BundleEntry* entries;  // sorted by key
  size_t count;
  const char* const* script_hashes;  // "'sha256-...'" of /Control.js, then /LumoPlayer.min.js
  size_t script_hash_count;
  bool page_policy;  // whether pages are served with their content-security policy
};

// The bundle compiled into this program (generated at build time).
const Bundle& lumo_bundle();

struct ServedFile {
  std::string key;  // the entry that answered
  const BundleEntry* entry;
  // The entry's bytes, decompressed once and shared by every answer that
  // serves them (and by the entries that share their stored stream).
  std::shared_ptr<const std::vector<uint8_t>> content;
  std::string media_type;
  const std::vector<uint8_t>& bytes() const { return *content; }
};

// Answers a request for `request_path` (the path part of the address, query and
// fragment allowed): the first existing of the path, path + ".html",
// path + "/index.html" and "index.html". Nothing when the bundle has none of
// them or an entry fails to decompress (or finds no memory to do so).
std::optional<ServedFile> bundle_serve(const Bundle& bundle, std::string_view request_path);

// Percent-decodes a path; invalid UTF-8 in the result becomes U+FFFD.
std::string bundle_decode_path(std::string_view path);
// Media type from the content's signature, else from the path's extension.
std::string bundle_media_type(std::string_view path, const std::vector<uint8_t>& bytes);
const BundleEntry* bundle_find(const Bundle& bundle, std::string_view key);
