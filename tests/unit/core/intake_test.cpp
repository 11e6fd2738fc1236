// Stream intake through the player's data callback: chunking, the
// previous-tag-size check, script tags, switches, decryption, bad input, and
// the packets compared with FFmpeg's own FLV demuxer.
#include <gtest/gtest.h>

#include <cstring>

#include <map>
#include <random>
#include <sstream>

#include "exports.h"
#include "fake_host.h"
#include "player.h"
#include "test_support.h"

using lp_test::Bytes;
using lp_test::concat;
using lp_test::FlvBuilder;
using lp_test::Packet;

namespace {

// A started player whose demultiplexer hands packets to `packets`.
struct Harness {
  LpPlayer* player;
  std::vector<Packet> packets;
  explicit Harness(int frame_form = LP_FRAME_LENGTH_PREFIXED) {
    // The fake's state is shared by the whole process, so it is cleared before the player is
    // created. A later Harness in the same test therefore also empties the call log and resets the
    // answers.
    fake_host::reset();
    player = lp_create();
    player->demuxer->handler = lp_test::collect_packet;
    // The demultiplexer keeps the address of this member, so a Harness must stay where it was
    // constructed; copying or moving one would leave the pointer aimed at the old object.
    player->demuxer->user = &packets;
    lp_demux_set_frame_form(player->demuxer, frame_form);
    // What the start prints is thrown away. GoogleTest allows one stdout capture at a time, so a
    // test must begin its own capture after the Harness is built.
    testing::internal::CaptureStdout();
    lp_start(player, "http://127.0.0.1/live.flv", 0);
    testing::internal::GetCapturedStdout();
  }
  ~Harness() {
    // Some tests stop the player themselves, so this can be the second stop in a row and lp_stop
    // has to accept that.
    lp_stop(player);
    lp_destroy(player, 0);
  }
  // Code 2 marks a chunk of stream data; the callback's own answer is returned so that tests can
  // check it.
  int feed(const Bytes& bytes) { return lp_on_data(player, 2, bytes.data(), int(bytes.size())); }
  // The cuts are offsets from the start of the stream in ascending order, not lengths. Cuts 5 and
  // 8 in 10 bytes give pieces of 5, 3 and 2 bytes, and no cuts at all give the whole stream in one
  // call.
  void feed_in_pieces(const Bytes& bytes, const std::vector<size_t>& cuts) {
    size_t pos = 0;
    for (size_t cut : cuts) {
      lp_on_data(player, 2, bytes.data() + pos, int(cut - pos));
      pos = cut;
    }
    lp_on_data(player, 2, bytes.data() + pos, int(bytes.size() - pos));
  }
};

std::vector<Packet> packets_of(const Bytes& stream, const std::vector<size_t>& cuts,
                               int form = LP_FRAME_LENGTH_PREFIXED) {
  // Each call runs a player of its own, so two results share no reader or demultiplexer state. The
  // packets are copied out before the Harness goes away.
  Harness h(form);
  h.feed_in_pieces(stream, cuts);
  return h.packets;
}

bool is_media(int id) {
  // Configuration records and SEI packets are left out, because FFmpeg does not list them as
  // packets of their own.
  return id == LP_ID_H264 || id == LP_ID_H265 || id == LP_ID_AAC || id == LP_ID_G711_ALAW ||
         id == LP_ID_G711_MULAW || id == LP_ID_MP3;
}

}  // namespace

TEST(Intake, ChunkingDoesNotChangeThePackets) {
  // The fixed seed gives the same cuts on every run, so a failure can be repeated.
  std::mt19937 random(20261216);
  for (const std::string& name : lp_test::stream_fixtures()) {
    SCOPED_TRACE(name);
    Bytes stream = lp_test::read_file(lp_test::fixture_path(name));
    for (int form : {LP_FRAME_ANNEX_B, LP_FRAME_LENGTH_PREFIXED}) {
      std::vector<Packet> whole = packets_of(stream, {}, form);
      // Without this floor two empty results would compare equal and the test would prove nothing.
      ASSERT_GT(whole.size(), 20u);

      std::vector<size_t> every_byte(stream.size() - 1);
      // Fills in the offsets 1, 2, 3 up to the last byte, so a stream of four bytes is cut at 1, 2
      // and 3 and each piece holds one byte.
      std::iota(every_byte.begin(), every_byte.end(), size_t(1));
      EXPECT_TRUE(packets_of(stream, every_byte, form) == whole) << "1-byte chunks";

      std::vector<size_t> random_cuts;
      for (size_t pos = 0;;) {
        // Steps run from 1 to 3000 bytes. Leaving the loop at or past the end keeps the final
        // piece from being empty.
        pos += 1 + random() % 3000;
        if (pos >= stream.size()) break;
        random_cuts.push_back(pos);
      }
      EXPECT_TRUE(packets_of(stream, random_cuts, form) == whole) << "random cuts";
    }
  }
}

// The packets we hand on, in length-prefixed form, against ffprobe -show_packets:
// same count, order, pts, dts and size, and the key flag of video. AAC packets
// carry a 7-byte ADTS header that FFmpeg's packets do not; configuration records
// are packets of their own here and side data there.
TEST(Intake, PacketsMatchFfmpegDemuxer) {
  for (const std::string& name : lp_test::stream_fixtures()) {
    SCOPED_TRACE(name);
    std::string path = lp_test::fixture_path(name);
    // Each output line holds the codec type, pts, dts, size and flags of one packet, in the order
    // the stream stores them.
    std::istringstream probe(lp_test::run(
        lp_test::ffprobe() + " -v error -show_entries packet=codec_type,pts,dts,size,flags -of csv=p=0 " + path));
    std::vector<std::string> expected;
    for (std::string line; std::getline(probe, line);) {
      while (!line.empty() && line.back() == ',') line.pop_back();  // side-data columns
      if (!line.empty()) expected.push_back(line);
    }
    std::vector<std::string> ours;
    for (const Packet& p : packets_of(lp_test::read_file(path), {})) {
      if (!is_media(p.id)) continue;
      bool video = p.id == LP_ID_H264 || p.id == LP_ID_H265;
      size_t size = p.data.size() - (p.id == LP_ID_AAC ? 7 : 0);
      std::ostringstream line;
      // Builds the line ffprobe would print, such as video,40,0,1234,K__ for a key picture. Audio
      // packets are all marked as key, so their own flag is not consulted and only video can
      // reveal a wrong one.
      line << (video ? "video" : "audio") << "," << p.pts << "," << p.dts << "," << size << ","
           << (video ? (p.flags ? "K" : "_") : "K") << "__";
      ours.push_back(line.str());
    }
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < ours.size(); i++) ASSERT_EQ(ours[i], expected[i]) << "packet " << i;
  }
}

TEST(Intake, WrongPreviousTagSizeDropsOnlyThatTag) {
  Bytes g711 = {0x72, 1, 2, 3};
  FlvBuilder flv;
  // The size field after a tag counts its 11-byte header and its data, here 11 + 4 = 15, so 99 is
  // wrong. The tag at 20 ms is dropped for it, yet the reader keeps its place and delivers the one
  // at 40 ms.
  flv.tag(8, 0, g711).tag_with_size(8, 20, g711, 99).tag(8, 40, g711);
  Harness h;
  EXPECT_EQ(h.feed(flv.bytes), 0);
  ASSERT_EQ(h.packets.size(), 2u);
  EXPECT_EQ(h.packets[0].dts, 0);
  EXPECT_EQ(h.packets[1].dts, 40);
}

TEST(Intake, DataCallbackCodes) {
  Harness h;
  FlvBuilder flv;
  flv.tag(8, 0, {0x72, 1});
  EXPECT_EQ(lp_on_data(h.player, 0, flv.bytes.data(), int(flv.bytes.size())), 0);
  EXPECT_EQ(lp_on_data(h.player, 1, flv.bytes.data(), int(flv.bytes.size())), 0);
  EXPECT_EQ(lp_on_data(h.player, 2, flv.bytes.data(), 0), 0);
  EXPECT_TRUE(h.packets.empty()) << "codes 0 and 1 and empty chunks carry nothing";

  const char message[] = "connection refused";
  testing::internal::CaptureStdout();
  // The length is 0 although there is a text: for an error code the message is read up to its
  // terminating zero, and the length argument does not measure it.
  EXPECT_EQ(lp_on_data(h.player, -3, reinterpret_cast<const uint8_t*>(message), 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "on_error_cb code=-3, message=connection refused\n");
  auto errors = fake_host::calls("host_notice_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "connection refused");

  lp_stop(h.player);
  // After a stop the callback answers -1001 to a chunk it would otherwise have read, and no packet
  // comes out.
  EXPECT_EQ(h.feed(flv.bytes), -1001);
  EXPECT_TRUE(h.packets.empty());
}

// Each failure reaches the host with the code that names its cause (an HTTP
// status with its status); a code the core does not know is a loader failure.
TEST(Intake, FailuresCarryTheirCode) {
  struct Case {
    int code, length;
    int noticed, status;
  };
  for (Case c : {Case{-3, 0, kLpLoaderFailed, 0}, Case{-1, 0, kLpLoaderFailed, 0},
                 Case{kLpConnectionRefused, 0, kLpConnectionRefused, 0},
                 // No metadata came: a live stream, whose clean end is liveEnded (on demand: below).
                 Case{kLpConnectionLost, 0, kLpConnectionLost, 0}, Case{kLpStreamEnded, 0, kLpLiveEnded, 0},
                 Case{kLpHttpStatus, 404, kLpHttpStatus, 404}, Case{kLpBadAddress, 7, kLpBadAddress, 0},
                 Case{kLpNotFlvStream, 0, kLpLoaderFailed, 0}}) {
    SCOPED_TRACE(c.code);
    Harness h;
    testing::internal::CaptureStdout();
    lp_on_data(h.player, c.code, reinterpret_cast<const uint8_t*>("why"), c.length);
    testing::internal::GetCapturedStdout();
    auto errors = fake_host::calls("host_notice_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].args[1], c.noticed);
    EXPECT_EQ(errors[0].args[2], c.status);
    EXPECT_EQ(errors[0].text, "why");
  }
}

TEST(Intake, ScriptTagsGoToTheHostAndSetOnDemand) {
  Harness h;
  fake_host::state().script_data_answer = 1;
  FlvBuilder flv;
  // The body is an AMF string: a type byte, a two-byte length of 10 and the ten letters of the
  // name. That makes the 13 bytes the host is expected to receive.
  flv.tag(18, 0, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'});
  h.feed(flv.bytes);
  auto calls = fake_host::calls("host_script_data");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bytes.size(), 13u);
  EXPECT_EQ(h.player->run.on_demand, 1);
  EXPECT_TRUE(h.packets.empty()) << "the demultiplexer ignores script tags";

  fake_host::state().script_data_answer = 0;
  FlvBuilder again;
  again.tag(18, 0, {2, 0, 0});
  // The builder begins with the 9-byte file header and the 4-byte size field that follows it. The
  // stream is already running, so those 13 bytes are skipped and only the tag is sent.
  h.feed(Bytes(again.bytes.begin() + 13, again.bytes.end()));
  EXPECT_EQ(h.player->run.on_demand, 0);
}

TEST(Intake, AudioAndVideoSwitchesDropTags) {
  Bytes stream = lp_test::read_file(lp_test::fixture_path("h264_aac.flv"));
  std::map<std::string, std::pair<int, int>> counts;  // audio, video packets
  for (auto [audio, video] : {std::pair{1, 1}, {0, 1}, {1, 0}}) {
    Harness h;
    // The switches are set after the start and before the first byte, so they apply to the
    // configuration records as well; those are counted along with the frames below.
    lp_enable_audio(h.player, audio);
    lp_enable_video(h.player, video);
    h.feed(stream);
    int a = 0, v = 0;
    for (const Packet& p : h.packets) {
      a += p.id == LP_ID_AAC || p.id == LP_ID_AAC_CONFIG;
      v += p.id == LP_ID_H264 || p.id == LP_ID_AVC_CONFIG || p.id == LP_ID_H264_SEI;
    }
    EXPECT_EQ(a > 0, audio == 1);
    EXPECT_EQ(v > 0, video == 1);
  }
}

TEST(Intake, EncryptedStreamDecryptsWithTheRightKeyOnly) {
  std::string plain_path = lp_test::fixture_path("h264_aac.flv");
  std::string enc_path = lp_test::temp_path("intake_enc.flv");
  // The encrypted copy is made by the project's own command line tool, so the test also checks
  // that the tool and the player agree on the format.
  lp_test::run(lp_test::bin_dir() + "/flv-encrypt --key 0123456789abcdef " + plain_path + " " + enc_path);
  std::vector<Packet> clear = packets_of(lp_test::read_file(plain_path), {});
  Bytes encrypted = lp_test::read_file(enc_path);

  {
    Harness h;
    lp_set_crypto_key(h.player, "0123456789abcdef");
    h.feed(encrypted);
    EXPECT_TRUE(h.packets == clear);
  }
  {
    Harness h;
    lp_set_crypto_key(h.player, "fedcba9876543210");
    h.feed(encrypted);  // damaged payloads, still read to the end
    // A wrong key changes what the packets hold but not how many there are.
    EXPECT_EQ(h.packets.size(), clear.size());
    EXPECT_FALSE(h.packets == clear);
  }
  {
    Harness h;
    lp_set_crypto_key(h.player, "0123456789abcdef");
    lp_set_crypto_key(h.player, "");  // off again
    h.feed(encrypted);
    EXPECT_FALSE(h.packets == clear);
  }
}

TEST(Intake, KeySetWhileATagIsHalfReceivedAppliesToThatTag) {
  std::string enc_path = lp_test::temp_path("intake_half.flv");
  lp_test::run(lp_test::bin_dir() + "/flv-encrypt --key 0123456789abcdef " +
               lp_test::fixture_path("h264_alaw.flv") + " " + enc_path);
  Bytes encrypted = lp_test::read_file(enc_path);
  std::vector<Packet> clear = packets_of(lp_test::read_file(lp_test::fixture_path("h264_alaw.flv")), {});
  Harness h;
  // That is 13 bytes of file header and first size field, 11 bytes of tag header and 5 bytes of
  // data. The key arrives when part of the tag is already buffered, so the result can only match
  // if decryption waits for the complete tag.
  size_t half = 13 + 11 + 5;  // inside the first tag's data
  lp_on_data(h.player, 2, encrypted.data(), int(half));
  lp_set_crypto_key(h.player, "0123456789abcdef");
  lp_on_data(h.player, 2, encrypted.data() + half, int(encrypted.size() - half));
  EXPECT_TRUE(h.packets == clear);
}

// Hostile input must never crash or read out of bounds (the sanitizer build checks).
// A page or any other answer that is not FLV is said to be so, once, and
// nothing more of it is read; the next start reads afresh.
TEST(Intake, DataThatIsNotFlvIsAnErrorOnce) {
  Bytes page = {'<', '!', 'D', 'O', 'C', 'T', 'Y', 'P', 'E', ' ', 'h', 't', 'm', 'l', '>'};
  Bytes flv = lp_test::read_file(lp_test::fixture_path("h264_aac.flv"));
  Harness h;
  testing::internal::CaptureStdout();
  // Five bytes are fewer than the 9 of an FLV header, so no verdict is given yet.
  EXPECT_EQ(h.feed(Bytes(page.begin(), page.begin() + 5)), 0) << "not told before the header is whole";
  EXPECT_EQ(h.feed(Bytes(page.begin() + 5, page.end())), kLpNotFlvStream);
  // Even a valid stream is swallowed after the verdict: the callback answers 0, and neither a
  // second error nor a packet appears.
  EXPECT_EQ(h.feed(flv), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "not an FLV stream\n");
  auto errors = fake_host::calls("host_notice_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "not an FLV stream");
  EXPECT_EQ(errors[0].args[1], kLpNotFlvStream);
  EXPECT_TRUE(h.packets.empty());

  lp_stop(h.player);
  testing::internal::CaptureStdout();
  // Starting again clears the verdict, so the same bytes that were ignored above now give packets.
  lp_start(h.player, "http://127.0.0.1/live.flv", 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(h.feed(flv), 0);
  EXPECT_FALSE(h.packets.empty());
}

TEST(Intake, SurvivesGarbageTruncationAndHugeTags) {
  std::mt19937 random(7);
  Bytes garbage(200000);
  for (auto& b : garbage) b = uint8_t(random());
  {
    Harness h;
    EXPECT_EQ(h.feed(garbage), kLpNotFlvStream);
  }
  // Tags announcing up to 16 MiB, never completed.
  {
    Harness h;
    // After the 13 opening bytes comes a video tag header whose three size bytes are all 0xff,
    // which announces 16777215 bytes of data. Only 100000 follow, so the tag stays incomplete, and
    // that counts as waiting and not as an error.
    Bytes huge = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0, 9, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0};
    huge.resize(huge.size() + 100000, 0x17);
    EXPECT_EQ(h.feed(huge), 0);
    // The buffer is made large enough for the announced size as soon as the header is known, not
    // as the data arrives.
    EXPECT_GE(h.player->reader.capacity, 0xffffffu);
  }
  // Every fixture cut short and with random bytes flipped, with and without a key.
  for (const std::string& name : lp_test::stream_fixtures()) {
    Bytes stream = lp_test::read_file(lp_test::fixture_path(name));
    for (int round = 0; round < 4; round++) {
      Bytes damaged = stream;
      // The four rounds keep one to four fifths of the stream: of 1000 bytes, 200, 400, 600 and
      // 800. Rounds 1 and 3 also run with a key.
      damaged.resize(damaged.size() * (round + 1) / 5);
      for (int i = 0; i < 300; i++) damaged[random() % damaged.size()] = uint8_t(random());
      for (int form : {LP_FRAME_ANNEX_B, LP_FRAME_LENGTH_PREFIXED}) {
        Harness h(form);
        if (round % 2) lp_set_crypto_key(h.player, "0123456789abcdef");
        // The random bytes may land in the signature, so the expected answer is worked out from
        // the damaged data. With the three letters intact the stream is read to its end, whatever
        // else was hit.
        EXPECT_EQ(h.feed(damaged), std::memcmp(damaged.data(), "FLV", 3) == 0 ? 0 : kLpNotFlvStream);
      }
    }
  }
}

// While recording, each tag's packets reach the recorder first, in the form FLV
// carries them: the same frames as the length-prefixed demultiplexer output,
// audio without ADTS headers, script tags as 16384 without payload.
TEST(Intake, RecorderFeedSeesEveryTagAsFlvCarriesIt) {
  Bytes stream = lp_test::read_file(lp_test::fixture_path("h264_aac.flv"));
  // This reference run uses its own player and comes before the Harness below, because building a
  // Harness resets the shared fake.
  std::vector<Packet> demuxed = packets_of(stream, {}, LP_FRAME_LENGTH_PREFIXED);
  Harness h(LP_FRAME_LENGTH_PREFIXED);
  std::vector<Packet> recorded;
  // Recording is switched on by setting the fields directly, so the packets reach this test's
  // collector and no file writer is involved.
  h.player->recording = 1;
  h.player->record_sink = lp_test::collect_packet;
  h.player->record_user = &recorded;
  h.feed(stream);
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded[0].id, LP_ID_SCRIPT);
  EXPECT_TRUE(recorded[0].data.empty());
  std::vector<Packet> video_recorded, video_demuxed;
  for (const Packet& p : recorded) {
    // SEI packets are left out of both lists, so the comparison covers pictures and configuration
    // records only.
    if (p.id == LP_ID_H264 || p.id == LP_ID_AVC_CONFIG) video_recorded.push_back(p);
  }
  for (const Packet& p : demuxed) {
    if (p.id == LP_ID_H264 || p.id == LP_ID_AVC_CONFIG) video_demuxed.push_back(p);
  }
  EXPECT_TRUE(video_recorded == video_demuxed);
  size_t aac = 0, asc = 0;
  for (const Packet& p : recorded) {
    // An ADTS header opens with twelve set bits, that is 0xff and then a byte whose upper half is
    // 0xf, as in ff f1. The length check comes first because script packets are empty.
    bool adts = p.data.size() >= 2 && p.data[0] == 0xff && (p.data[1] & 0xf0) == 0xf0;
    EXPECT_FALSE(p.id == LP_ID_AAC && adts) << "the recorder gets AAC frames without ADTS headers";
    aac += p.id == LP_ID_AAC;
    asc += p.id == LP_ID_AAC_CONFIG;
  }
  EXPECT_EQ(asc, 1u);
  EXPECT_GT(aac, 80u);

  std::vector<Packet> without_audio;
  Harness quiet(LP_FRAME_LENGTH_PREFIXED);
  // The audio switch acts ahead of the recorder too: with audio off, not even the AAC
  // configuration record is handed to it.
  lp_enable_audio(quiet.player, 0);
  quiet.player->recording = 1;
  quiet.player->record_sink = lp_test::collect_packet;
  quiet.player->record_user = &without_audio;
  quiet.feed(stream);
  for (const Packet& p : without_audio) EXPECT_NE(p.id, LP_ID_AAC_CONFIG);
}

// A second file header where a tag header was due (a relay restarting its
// output, two recordings joined) starts reading again from it: every tag of
// both streams is handed on, and the second stream's timestamps, which begin
// again on its own clock, follow on from the latest one before it — however
// the chunks are cut, and whatever clock the second stream brings.
TEST(Intake, ASecondFileHeaderStartsReadingAgain) {
  const Bytes g711 = {0x72, 1, 2, 3};
  struct Case {
    const char* name;
    std::vector<uint32_t> first, second;  // the timestamps each stream sends
    std::vector<int32_t> handed_on;       // those the packet handler sees
  };
  std::vector<Case> cases = {
      {"from 0 again", {0, 20, 40}, {0, 20}, {0, 20, 40, 41, 61}},
      {"an own clock ahead", {1000, 1020}, {90000, 90020}, {1000, 1020, 1021, 1041}},
      {"an own clock behind, not starting at 0", {5000, 5020}, {300, 320}, {5000, 5020, 5021, 5041}},
      {"latest earlier than last (video behind audio)", {100, 60}, {0}, {100, 60, 101}},
      {"across the 32-bit wrap", {0xfffffff0u}, {0, 20}, {-16, -15, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlvBuilder a, b;
    for (uint32_t ts : c.first) a.tag(8, ts, g711);
    for (uint32_t ts : c.second) b.tag(8, ts, g711);
    Bytes joined = concat({a.bytes, b.bytes});
    std::vector<Packet> whole = packets_of(joined, {});
    std::vector<int32_t> dts;
    for (const Packet& p : whole) dts.push_back(p.dts);
    EXPECT_EQ(dts, c.handed_on);
    for (size_t cut = 1; cut < joined.size(); cut++) {
      ASSERT_TRUE(packets_of(joined, {cut}) == whole) << "cut at " << cut;
    }
  }
}

TEST(Intake, FileHeadersOneAfterAnotherAndAfterAStart) {
  const Bytes g711 = {0x72, 1, 2, 3};
  FlvBuilder a, b;
  a.tag(8, 500, g711);
  b.tag(8, 0, g711);
  Bytes header = FlvBuilder().bytes;
  // A header sent twice before any tag changes no timestamp.
  std::vector<Packet> twice = packets_of(concat({header, b.bytes}), {});
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].dts, 0);
  // Three streams: each follows on from the one before.
  std::vector<Packet> three = packets_of(concat({a.bytes, b.bytes, b.bytes}), {});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1].dts, 501);
  EXPECT_EQ(three[2].dts, 502);
  // A new run reads its stream's timestamps as they are again.
  Harness h;
  testing::internal::CaptureStdout();
  h.feed(concat({a.bytes, b.bytes}));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("a new FLV header: the stream starts again"), std::string::npos) << printed;
  lp_stop(h.player);
  h.packets.clear();
  testing::internal::CaptureStdout();
  lp_start(h.player, "http://127.0.0.1/live.flv", 0);
  h.feed(b.bytes);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(h.packets.size(), 1u);
  EXPECT_EQ(h.packets[0].dts, 0);
}

// A clean end of a live stream (metadata without a duration, or none) is its
// source going away, said as liveEnded so that it is tried again; a file
// played on demand that ends stays streamEnded. Other causes pass as they are.
TEST(Intake, ACleanEndOfALiveStreamIsToldApartFromAFilesEnd) {
  struct Case {
    const char* name;
    int script_answer;  // the host's reading of the metadata: 1 = a duration (on demand)
    bool metadata;
    int code;           // the loader's
    int told;           // the error notice's
  };
  for (Case c : {Case{"live metadata, clean end", 0, true, kLpStreamEnded, kLpLiveEnded},
                 Case{"no metadata, clean end", 0, false, kLpStreamEnded, kLpLiveEnded},
                 Case{"on demand, clean end", 1, true, kLpStreamEnded, kLpStreamEnded},
                 Case{"live, connection lost", 0, true, kLpConnectionLost, kLpConnectionLost},
                 Case{"on demand, connection lost", 1, true, kLpConnectionLost, kLpConnectionLost},
                 Case{"the loader's own -16 is no cause it may name", 0, true, kLpLiveEnded, kLpLoaderFailed}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    fake_host::state().script_data_answer = c.script_answer;
    FlvBuilder flv;
    if (c.metadata) flv.tag(18, 0, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'});
    flv.tag(8, 0, {0x72, 1});
    h.feed(flv.bytes);
    const char message[] = "the stream ended";
    testing::internal::CaptureStdout();
    lp_on_data(h.player, c.code, reinterpret_cast<const uint8_t*>(message), 0);
    testing::internal::GetCapturedStdout();
    auto errors = fake_host::calls("host_notice_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].args[1], c.told);
  }
}
