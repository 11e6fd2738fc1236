// bundle-gen: turns the web folder into the shell's compiled-in content bundle.
//   bundle-gen [--no-policy] WEB_DIR OUTPUT.cpp [FUNCTION]   (FUNCTION defaults to lumo_bundle)
// Each file becomes an entry keyed "/" + its path; identical files share one
// Brotli stream; the script hashes of /Control.js and /LumoPlayer.min.js are
// recorded, and for each page the hashes of its inline scripts and attribute
// handlers, which its content-security policy allows (--no-policy: the bundle's
// pages are served without one). Fails when a file cannot be read or compressed.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "bundle-gen: %s\n", message.c_str());
  return 1;
}

bool read_file(const fs::path& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool compress(const Bytes& in, Bytes* out) {
  out->resize(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  size_t size = out->size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(),
                             &size, out->data())) {
    return false;
  }
  out->resize(size);
  return true;
}

std::string script_hash(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  EVP_EncodeBlock(base64, digest, int(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

// Attribute values as the page's parser gives them to the policy's hashes: the
// few character references our pages could use.
std::string decode_references(std::string text) {
  static const std::pair<const char*, const char*> kReferences[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [reference, character] : kReferences) {
    for (size_t at; (at = text.find(reference)) != std::string::npos;) text.replace(at, std::strlen(reference), character);
  }
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The policy hashes of a page's inline code: the text of every <script>
// without a src, and the value of every on...= attribute handler, in page
// order without repeats. Our pages are plain markup written here, so a scan of
// their tags is enough.
std::vector<std::string> inline_code_hashes(const Bytes& page) {
  std::string html(page.begin(), page.end());
  std::string folded = lower(html);
  std::vector<std::string> hashes;
  auto add = [&](const std::string& code) {
    std::string hash = script_hash(Bytes(code.begin(), code.end()));
    if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(hash);
  };
  for (size_t at = folded.find('<'); at != std::string::npos; at = folded.find('<', at + 1)) {
    size_t end = folded.find('>', at);
    if (end == std::string::npos) break;
    std::string tag = folded.substr(at, end - at + 1);
    // Handlers: " on<name>=" with a quoted value.
    for (size_t a = tag.find(" on"); a != std::string::npos; a = tag.find(" on", a + 1)) {
      size_t name_end = a + 3;
      while (name_end < tag.size() && std::isalpha(static_cast<unsigned char>(tag[name_end]))) name_end++;
      if (name_end == a + 3 || name_end + 1 >= tag.size() || tag[name_end] != '=') continue;
      char quote = tag[name_end + 1];
      if (quote != '"' && quote != '\'') continue;
      size_t close = tag.find(quote, name_end + 2);
      if (close == std::string::npos) continue;
      add(decode_references(html.substr(at + name_end + 2, close - name_end - 2)));
    }
    if (tag.rfind("<script", 0) == 0 && (tag.size() == 8 || !std::isalnum(static_cast<unsigned char>(tag[7])))) {
      size_t close = folded.find("</script", end);
      if (close == std::string::npos) break;
      if (tag.find(" src=") == std::string::npos) add(html.substr(end + 1, close - end - 1));
      at = close;  // what a script holds is not markup
    }
  }
  return hashes;
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  bool policy = true;
  if (argc > 1 && std::string(argv[1]) == "--no-policy") {
    policy = false;
    argv++;
    argc--;
  }
  if (argc != 3 && argc != 4) return fail("usage: bundle-gen [--no-policy] WEB_DIR OUTPUT.cpp [FUNCTION]");
  std::string function = argc == 4 ? argv[3] : "lumo_bundle";
  fs::path root = argv[1];
  std::error_code error;
  if (!fs::is_directory(root, error)) return fail("no web folder at " + root.string());

  std::map<std::string, Bytes> files;  // key -> original bytes, sorted by key
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::string key = "/" + fs::relative(it->path(), root).generic_string();
    if (!read_file(it->path(), &files[key])) return fail("cannot read " + it->path().string());
  }
  if (error) return fail("cannot list " + root.string() + ": " + error.message());

  std::map<Bytes, size_t> shared;  // original bytes -> data index
  std::vector<Bytes> data;
  std::vector<std::pair<std::string, size_t>> entries;
  for (const auto& [key, bytes] : files) {
    auto found = shared.find(bytes);
    if (found == shared.end()) {
      Bytes compressed;
      if (!compress(bytes, &compressed)) return fail("cannot compress " + key);
      found = shared.emplace(bytes, data.size()).first;
      data.push_back(std::move(compressed));
    }
    entries.emplace_back(key, found->second);
  }

  std::vector<std::string> hashes;
  for (const char* script : {"/Control.js", "/LumoPlayer.min.js"}) {
    if (files.count(script)) hashes.push_back(script_hash(files[script]));
  }

  std::ofstream out(argv[2]);
  out << "// Generated by bundle-gen from the web folder; do not edit.\n#include \"bundle.h\"\n\nnamespace {\n";
  for (size_t i = 0; i < data.size(); i++) {
    out << "const uint8_t kData" << i << "[] = {";
    for (size_t k = 0; k < data[i].size(); k++) {
      out << (k % 24 == 0 ? "\n" : "") << unsigned(data[i][k]) << ",";
    }
    out << "};\n";
  }
  out << "const BundleEntry kEntries[] = {\n";
  for (const auto& [key, index] : entries) {
    out << "  {" << c_string(key) << ", kData" << index << ", " << data[index].size() << ", "
        << files[key].size() << ", ";
    if (key.size() > 5 && key.compare(key.size() - 5, 5, ".html") == 0) {
      std::string joined;
      for (const std::string& hash : inline_code_hashes(files[key])) joined += (joined.empty() ? "" : " ") + hash;
      out << c_string(joined);
    } else {
      out << "nullptr";
    }
    out << "},\n";
  }
  if (entries.empty()) out << "  {\"\", nullptr, 0, 0, nullptr},\n";
  out << "};\nconst char* const kScriptHashes[] = {";
  for (const std::string& h : hashes) out << c_string(h) << ", ";
  out << "nullptr};\n}  // namespace\n\n";
  out << "const Bundle& " << function << "() {\n  static const Bundle bundle{kEntries, " << entries.size()
      << ", kScriptHashes, " << hashes.size() << ", " << (policy ? "true" : "false") << "};\n  return bundle;\n}\n";
  if (!out.good()) return fail(std::string("cannot write ") + argv[2]);
  std::fprintf(stderr, "bundle-gen: %zu entries, %zu stored streams\n", entries.size(), data.size());
  return 0;
}
