// Which bytes of a tag the SM4 layer touches, checked against OpenSSL's SM4-ECB
// as an independent oracle, on hand-made tags and on whole fixture streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <numeric>

#include "payload_crypt.h"
#include "test_support.h"

using lp_test::Bytes;

namespace {

const char kKeyText[] = "0123456789abcdef";

LpSm4Key schedule() {
  LpSm4Key key;
  lp_sm4_key_schedule(reinterpret_cast<const uint8_t*>(kKeyText), &key);
  return key;
}

std::string openssl_key_hex() {
  return lp_test::hex(Bytes(kKeyText, kKeyText + 16));
}

// Encrypts `blocks` (whole 16-byte blocks) with openssl enc -sm4-ecb -nopad.
Bytes openssl_encrypt(const Bytes& blocks) {
  std::string in = lp_test::temp_path("sm4_in.bin");
  std::string out = lp_test::temp_path("sm4_out.bin");
  lp_test::write_file(in, blocks);
  lp_test::run("openssl enc -sm4-ecb -nopad -K " + openssl_key_hex() + " -in " + in + " -out " + out);
  return lp_test::read_file(out);
}

Bytes counting(size_t n, uint8_t first = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// Offsets changed by encrypting a copy of `tag`.
std::vector<size_t> changed_offsets(int type, Bytes tag) {
  Bytes original = tag;
  LpSm4Key key = schedule();
  lp_crypt_tag(&key, LpCryptDirection::kEncrypt, type, tag.data(), uint32_t(tag.size()));
  std::vector<size_t> changed;
  for (size_t i = 0; i < tag.size(); i++) {
    if (tag[i] != original[i]) changed.push_back(i);
  }
  return changed;
}

// True when exactly the blocks starting at `starts` were encrypted, as OpenSSL does it.
void expect_blocks(int type, const Bytes& tag, const std::vector<size_t>& starts) {
  Bytes encrypted = tag;
  LpSm4Key key = schedule();
  lp_crypt_tag(&key, LpCryptDirection::kEncrypt, type, encrypted.data(), uint32_t(encrypted.size()));
  Bytes expected = tag;
  if (!starts.empty()) {
    Bytes plain;
    for (size_t s : starts) plain.insert(plain.end(), tag.begin() + long(s), tag.begin() + long(s) + 16);
    Bytes cipher = openssl_encrypt(plain);
    for (size_t i = 0; i < starts.size(); i++) {
      std::memcpy(expected.data() + starts[i], cipher.data() + 16 * i, 16);
    }
  }
  EXPECT_EQ(lp_test::hex(encrypted), lp_test::hex(expected));
  LpSm4Key key2 = schedule();
  lp_crypt_tag(&key2, LpCryptDirection::kDecrypt, type, encrypted.data(), uint32_t(encrypted.size()));
  EXPECT_EQ(encrypted, tag) << "decryption must restore the tag";
}

Bytes aac_frame_tag(size_t size) {
  Bytes t = counting(size, 0x10);
  t[0] = 0xaf;  // AAC, 44 kHz, 16-bit, stereo
  t[1] = 1;     // raw frame
  return t;
}

Bytes video_tag(const std::vector<size_t>& nal_sizes) {
  Bytes t = {0x17, 1, 0, 0, 0};
  for (size_t n : nal_sizes) {
    Bytes len = lp_test::be32(uint32_t(n));
    t.insert(t.end(), len.begin(), len.end());
    Bytes nal = counting(n, 0x40);
    nal[0] = 0x65;
    t.insert(t.end(), nal.begin(), nal.end());
  }
  return t;
}

}  // namespace

TEST(PayloadCrypt, AudioRegions) {
  expect_blocks(8, aac_frame_tag(33), {9});           // 9..24 protected, 25..32 clear
  expect_blocks(8, aac_frame_tag(32), {});            // too short
  expect_blocks(8, aac_frame_tag(57), {9, 25});       // 41..56 would end at the last byte
  expect_blocks(8, aac_frame_tag(58), {9, 25, 41});
  Bytes sequence_header = aac_frame_tag(40);
  sequence_header[1] = 0;
  expect_blocks(8, sequence_header, {});
  Bytes g711 = counting(40, 0x20);
  g711[0] = 0x72;  // A-law
  expect_blocks(8, g711, {8});                        // 24..39 would end at the last byte
  Bytes opus = aac_frame_tag(34);
  opus[0] = 0xd6;
  expect_blocks(8, opus, {9});
}

TEST(PayloadCrypt, VideoNalRegions) {
  expect_blocks(9, video_tag({17}), {});
  expect_blocks(9, video_tag({18}), {5 + 4 + 1});
  expect_blocks(9, video_tag({18, 40}), {10, 5 + 4 + 18 + 4 + 1, 5 + 4 + 18 + 4 + 17});
  Bytes sequence_header = video_tag({40});
  sequence_header[1] = 0;
  expect_blocks(9, sequence_header, {});
  // A length running past the end stops the walk; the units before it are still done.
  Bytes cut = video_tag({18, 40});
  cut.resize(cut.size() - 1);
  expect_blocks(9, cut, {10});
}

TEST(PayloadCrypt, NeverTouchesLengthsHeadersOrScriptTags) {
  Bytes tag = video_tag({18, 100, 3, 50});
  for (size_t offset : changed_offsets(9, tag)) {
    EXPECT_GE(offset, 10u);
  }
  Bytes script = counting(200);
  EXPECT_TRUE(changed_offsets(18, script).empty());
  EXPECT_TRUE(changed_offsets(9, Bytes{0x17, 1, 0}).empty());
}

// The protected blocks of a tag, walked independently from the layout rules:
// audio from offset 8 (9 behind an AAC/Opus packet type), video NAL units from
// one byte after their header; a block only while a byte of its region follows.
std::vector<size_t> protected_blocks(const uint8_t* tag, size_t size, int type) {
  std::vector<size_t> starts;
  auto region = [&](size_t begin, size_t first, size_t end) {
    for (size_t s = begin + first; s + 16 < end; s += 16) starts.push_back(s);
  };
  if (type == 8 && size >= 33) {
    int format = tag[0] >> 4;
    bool typed = format == 10 || format == 13;
    if (!(typed && tag[1] == 0)) region(0, typed ? 9 : 8, size);
  } else if (type == 9 && size >= 6 && tag[1] != 0) {
    for (size_t pos = 5; pos + 4 <= size;) {
      size_t n = (size_t(tag[pos]) << 24) | (size_t(tag[pos + 1]) << 16) | (size_t(tag[pos + 2]) << 8) | tag[pos + 3];
      if (n > size - pos - 4) break;
      region(pos + 4, 1, pos + 4 + n);
      pos += 4 + n;
    }
  }
  return starts;
}

// flv-encrypt on real streams: its output is the input with exactly the
// protected blocks replaced by OpenSSL's SM4-ECB of them, and the core's
// decryption restores every tag.
TEST(PayloadCrypt, EncryptToolMatchesOpensslOnFixtures) {
  for (const std::string& name : lp_test::stream_fixtures()) {
    SCOPED_TRACE(name);
    std::string in = lp_test::fixture_path(name);
    std::string out = lp_test::temp_path("enc_") + name;
    lp_test::run(lp_test::bin_dir() + "/flv-encrypt --key " + kKeyText + " " + in + " " + out);
    Bytes plain = lp_test::read_file(in);
    Bytes cipher = lp_test::read_file(out);
    ASSERT_EQ(plain.size(), cipher.size());

    std::vector<size_t> blocks;  // file offsets
    for (const lp_test::FlvTag& tag : lp_test::flv_tags(plain)) {
      for (size_t s : protected_blocks(&plain[tag.body], tag.size, plain[tag.offset])) blocks.push_back(tag.body + s);
    }
    ASSERT_FALSE(blocks.empty());
    Bytes gathered;
    for (size_t b : blocks) gathered.insert(gathered.end(), plain.begin() + long(b), plain.begin() + long(b) + 16);
    Bytes encrypted = openssl_encrypt(gathered);
    Bytes expected = plain;
    for (size_t i = 0; i < blocks.size(); i++) std::memcpy(&expected[blocks[i]], &encrypted[16 * i], 16);
    EXPECT_TRUE(expected == cipher) << "tool output differs from OpenSSL's blocks";

    LpSm4Key key = schedule();
    for (const lp_test::FlvTag& tag : lp_test::flv_tags(cipher)) {
      lp_crypt_tag(&key, LpCryptDirection::kDecrypt, cipher[tag.offset], &cipher[tag.body], tag.size);
    }
    EXPECT_TRUE(cipher == plain) << "decryption did not restore the stream";
  }
}

TEST(PayloadCrypt, EncryptToolRejectsBadKeysWithoutPrintingThem) {
  std::string in = lp_test::fixture_path("h264_aac.flv");
  std::string out = lp_test::temp_path("never.flv");
  for (const char* key : {"short-key-1", "0123456789abcdefX"}) {
    std::string cmd = lp_test::bin_dir() + "/flv-encrypt --key " + key + " " + in + " " + out + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    char buffer[512] = {};
    size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    int status = pclose(pipe);
    std::string message(buffer, n);
    EXPECT_NE(status, 0);
    EXPECT_NE(message.find("16 bytes"), std::string::npos) << message;
    EXPECT_EQ(message.find(key), std::string::npos) << "the key must not be printed";
  }
}

// A live stream through standard input and output gives the same bytes as the file.
TEST(PayloadCrypt, EncryptToolStreamsThroughStandardInputAndOutput) {
  std::string in = lp_test::fixture_path("h264_aac.flv");
  std::string by_file = lp_test::temp_path("by_file.flv");
  std::string by_pipe = lp_test::temp_path("by_pipe.flv");
  std::string tool = lp_test::bin_dir() + "/flv-encrypt --key " + kKeyText;
  lp_test::run(tool + " " + in + " " + by_file);
  lp_test::run("cat " + in + " | " + tool + " - - > " + by_pipe);
  EXPECT_TRUE(lp_test::read_file(by_file) == lp_test::read_file(by_pipe));
  // A stream cut inside a tag is copied up to the cut, with a warning.
  Bytes whole = lp_test::read_file(in);
  std::string cut = lp_test::temp_path("cut.flv");
  lp_test::write_file(cut, Bytes(whole.begin(), whole.begin() + 5000));
  EXPECT_EQ(lp_test::run(tool + " " + cut + " - 2>/dev/null | wc -c"), "5000\n");
}

namespace {

// Runs `command` with its error stream joined to the output; the exit status
// goes to `status`.
std::string run_status(const std::string& command, int* status) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string output;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

}  // namespace

// The key from a file or from standard input gives the bytes --key gives;
// one line end after it is allowed; a wrong key is refused without being printed.
TEST(PayloadCrypt, EncryptToolTakesTheKeyFromAFileOrStandardInput) {
  std::string in = lp_test::fixture_path("h264_aac.flv");
  std::string tool = lp_test::bin_dir() + "/flv-encrypt";
  std::string by_argument = lp_test::temp_path("by_argument.flv");
  lp_test::run(tool + " --key " + kKeyText + " " + in + " " + by_argument);
  Bytes expected = lp_test::read_file(by_argument);
  std::string key_file = lp_test::temp_path("key.txt");
  std::string out = lp_test::temp_path("by_key_file.flv");

  const std::string key = kKeyText;
  for (const std::string& content : {key, key + "\n", key + "\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(content));
    lp_test::write_file(key_file, Bytes(content.begin(), content.end()));
    std::remove(out.c_str());
    lp_test::run(tool + " --key-file " + key_file + " " + in + " " + out);
    EXPECT_TRUE(lp_test::read_file(out) == expected);
    std::remove(out.c_str());
    lp_test::run(tool + " --key-file - " + in + " " + out + " < " + key_file);
    EXPECT_TRUE(lp_test::read_file(out) == expected) << "from standard input";
  }
  // Standard input: the key is its first line; written to standard output too.
  std::remove(out.c_str());
  lp_test::run("printf '%s\\n' " + key + " | " + tool + " --key-file - " + in + " - > " + out);
  EXPECT_TRUE(lp_test::read_file(out) == expected);

  struct Refused { std::string content; std::string arguments; std::string says; };
  const Refused refused[] = {
      {"0123456789abcde", "--key-file KEYFILE", "16 bytes"},
      {"0123456789abcdefX", "--key-file KEYFILE", "16 bytes"},
      {"0123456789abcdef\n\n", "--key-file KEYFILE", "16 bytes"},
      {"0123456789abcdef\nsecond line", "--key-file KEYFILE", "16 bytes"},
      {"", "--key-file KEYFILE-missing", "cannot open the key file"},
      {"0123456789abcdef", "--key-file KEYFILE --key 0123456789abcdef", "usage"},
      {"0123456789abcdef", "--key-file", "usage"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(testing::PrintToString(r.content) + " " + r.arguments);
    lp_test::write_file(key_file, Bytes(r.content.begin(), r.content.end()));
    std::string arguments = r.arguments;
    for (size_t at; (at = arguments.find("KEYFILE")) != std::string::npos;) arguments.replace(at, 7, key_file);
    int status = 0;
    std::string message = run_status(tool + " " + arguments + " " + in + " " + out, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(message.find(r.says), std::string::npos) << message;
    if (r.content.size() > 8) EXPECT_EQ(message.find(r.content.substr(0, 8)), std::string::npos) << message;
  }
  // Standard input cannot be both the key and the stream.
  int status = 0;
  std::string message = run_status(tool + " --key-file - - " + out + " < " + key_file, &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(message.find("both the key and the stream"), std::string::npos) << message;
}
