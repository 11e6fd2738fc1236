// Recording to MP4: the fragmented file's layout as the host receives it,
// recordings of real streams read back by FFmpeg (same pictures, same sample
// counts), files cut after any fragment, and the writer's bounded memory.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "exports.h"
#include "fake_host.h"
#include "mp4_writer.h"
#include "player.h"
#include "started_player.h"
#include "test_support.h"

using lp_test::Bytes;

namespace {

// Big-endian, as MP4 stores its numbers. The casts come before the shifts because a byte of 0x80
// or more, promoted to int, would be shifted into the sign bit. The caller makes sure that four
// bytes are there.
uint32_t be32_at(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Offsets count from the start of the file, not of the parent box. find_box() returns size 0 for
// "not found", which no real box has, since its header alone takes 8 bytes.
struct Box {
  std::string type;
  size_t at;    // offset of the box header
  size_t size;  // whole box
};

// The boxes directly inside [from, to) of `file`.
std::vector<Box> boxes_in(const Bytes& file, size_t from, size_t to) {
  std::vector<Box> out;
  for (size_t at = from; at + 8 <= to;) {
    uint64_t size = be32_at(file, at);
    // A size field of 1 means that the real size follows the type as a 64-bit number, at offset 8.
    if (size == 1) size = (uint64_t(be32_at(file, at + 8)) << 32) | be32_at(file, at + 12);
    // A size below 8 would stop the walk from advancing, and one past `to` would lead outside the
    // range. Either ends the walk, and the boxes found so far are still returned.
    if (size < 8 || at + size > to) break;
    out.push_back({std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8), at, size_t(size)});
    at += size_t(size);
  }
  return out;
}

// Where a box's children start: after its header, and for some after fields of their own.
size_t children_at(const std::string& type) {
  // stsd and dref have version, flags and an entry count after the 8-byte header: 8 + 4 + 4 = 16.
  // Audio sample entries have 28 bytes of fields (8 + 28 = 36), video ones 78 (8 + 78 = 86),
  // before boxes such as avcC.
  static const std::map<std::string, size_t> fields = {
      {"stsd", 16}, {"dref", 16}, {"mp4a", 36}, {"alaw", 36}, {"ulaw", 36}, {"avc1", 86}, {"hvc1", 86}};
  auto it = fields.find(type);
  return it == fields.end() ? 8 : it->second;
}

// The box at a path such as "moov/trak[1]/mdia/minf/stbl/stsd"; [n] picks the n-th of that type.
Box find_box(const Bytes& file, const std::string& path) {
  // The whole file acts as a first box without a header, so the first part of the path is looked
  // up among the top-level boxes.
  Box current{"", 0, file.size()};
  size_t header = 0;
  std::istringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    int nth = 0;
    if (size_t open = part.find('['); open != std::string::npos) {
      // "trak[1]" becomes the type "trak" and nth 1; std::stoi stops at the closing bracket.
      // Without a bracket nth stays 0, the first box of the type.
      nth = std::stoi(part.substr(open + 1));
      part = part.substr(0, open);
    }
    bool found = false;
    for (const Box& b : boxes_in(file, current.at + header, current.at + current.size)) {
      // nth goes down only when the type matches, because && skips the right side otherwise. For
      // trak[1] the first trak sees 1 and is passed over, the second sees 0 and is taken.
      if (b.type == part && nth-- == 0) {
        current = b;
        found = true;
        break;
      }
    }
    if (!found) return {"", 0, 0};
    header = children_at(current.type);
  }
  return current;
}

// The stream split at the first tag whose time stamp reaches `ms`: header and
// early tags, then the rest.
std::pair<Bytes, Bytes> split_at(const Bytes& stream, uint32_t ms) {
  // Stays at the end if no tag reaches `ms`; the second part is then empty.
  size_t pos = stream.size();
  for (const lp_test::FlvTag& tag : lp_test::flv_tags(stream)) {
    // Script data tags (type 18) are not taken as the place to split. The cut falls on the start
    // of a tag, so neither part holds a broken one.
    if (tag.timestamp >= ms && tag.type != 18) {
      pos = tag.offset;
      break;
    }
  }
  return {Bytes(stream.begin(), stream.begin() + long(pos)), Bytes(stream.begin() + long(pos), stream.end())};
}

// What a recording of `rest` should hold: audio frames after the first video
// key frame, video frames from it on.
struct Expected {
  int audio = 0;
  int video = 0;
};
Expected expected_samples(const Bytes& rest) {
  Expected e;
  bool started = false;
  // `rest` begins directly with a tag and has no FLV file header, hence the start offset 0.
  for (const lp_test::FlvTag& tag : lp_test::flv_tags(rest, 0)) {
    const uint8_t* body = &rest[tag.body];
    // Packet type 1 holds coded pictures; 0 is the decoder configuration, which goes into the
    // file's sample description and is not a sample.
    if (tag.type == 9 && tag.size > 1 && body[1] == 1) {
      // The upper four bits are the frame type: 0x17 gives 1, a key frame, and 0x27 gives 2. The
      // flag is set before the count below, so the key frame itself is counted.
      if ((body[0] >> 4) == 1) started = true;
      if (started) e.video++;
    } else if (tag.type == 8 && started && !((body[0] >> 4) == 10 && body[1] == 0)) {
      // An AAC configuration (sound format 10, packet type 0) is left out. G.711 tags have no such
      // packet, so each one after the key frame counts.
      e.audio++;
    }
  }
  return e;
}

// ffprobe's answer for one stream as key=value pairs.
std::map<std::string, std::string> probe_stream(const std::string& file, const std::string& stream) {
  // -count_packets makes ffprobe read the stream through, so nb_read_packets says what can really
  // be read.
  std::istringstream out(lp_test::run(lp_test::ffprobe() + " -v error -select_streams " + stream +
                                      " -show_entries stream=codec_name,codec_tag_string,sample_rate,channels,"
                                      "width,height,nb_read_packets -count_packets -of default=nw=1 " + file));
  std::map<std::string, std::string> answer;
  for (std::string line; std::getline(out, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) answer[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return answer;
}

// A player that plays the first part of a fixture, records the rest and
// returns the file the host received.
struct Recording : StartedPlayer {
  Bytes rest;
  std::string printed;
  std::vector<size_t> piece_ends;  // where each piece the host got ends in the file
  Recording() : StartedPlayer(0) {}
  Bytes record(const std::string& fixture, uint32_t start_ms) {
    auto [head, tail] = split_at(lp_test::read_file(lp_test::fixture_path(fixture)), start_ms);
    rest = tail;
    feed(head);
    std::vector<float> l(1024), r(1024);
    lp_audio_pull(player, l.data(), r.data(), 1024);  // the first decoded frame gives the audio format
    testing::internal::CaptureStdout();
    EXPECT_EQ(lp_start_record(player, "clip.mp4"), 0);
    EXPECT_EQ(lp_start_record(player, "again.mp4"), -1);
    feed(tail);
    EXPECT_EQ(lp_stop_record(player), 0);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lp_stop_record(player), -1);
    Bytes file;
    for (const auto& call : fake_host::calls("host_record_write")) {
      EXPECT_LE(call.bytes.size(), 8192u);
      file.insert(file.end(), call.bytes.begin(), call.bytes.end());
      piece_ends.push_back(file.size());
    }
    EXPECT_EQ(fake_host::calls("host_record_open").at(0).text, "clip.mp4");
    EXPECT_EQ(fake_host::calls("host_record_finish").size(), 1u);
    return file;
  }
};

}  // namespace

TEST(Recorder, H264AndAacFileReadsBackAsTheStream) {
  Recording rec;
  Bytes file = rec.record("h264_aac.flv", 500);
  ASSERT_FALSE(file.empty());

  // ftyp, moov, then fragments (moof, mdat) and the writer's identification.
  auto top = boxes_in(file, 0, file.size());
  ASSERT_GE(top.size(), 5u);
  EXPECT_EQ(top[0].type, "ftyp");
  EXPECT_EQ(top[0].size, 32u);
  EXPECT_EQ(top[1].type, "moov");
  EXPECT_EQ(top.back().type, "free");
  EXPECT_EQ(top.back().size, 28u);
  EXPECT_EQ(top.back().at + top.back().size, file.size());
  for (size_t i = 2; i + 1 < top.size(); i += 2) {
    EXPECT_EQ(top[i].type, "moof");
    EXPECT_EQ(top[i + 1].type, "mdat");
    EXPECT_EQ(be32_at(file, top[i].at + 20), uint32_t(i / 2)) << "fragments numbered from 1";
  }
  EXPECT_NE(find_box(file, "moov/mvex/trex[1]").size, 0u) << "both tracks announced for fragments";
  // Pieces are whole 8,192 bytes but for the last of each fragment: the host
  // holds every complete fragment as soon as it is written.
  std::set<size_t> boundaries{top[1].at + top[1].size};
  for (const Box& b : top) boundaries.insert(b.at + b.size);
  for (size_t i = 0; i < rec.piece_ends.size(); i++) {
    size_t length = rec.piece_ends[i] - (i ? rec.piece_ends[i - 1] : 0);
    if (length < 8192) {
      EXPECT_TRUE(boundaries.count(rec.piece_ends[i])) << "a short piece ends mid-box at " << rec.piece_ends[i];
    }
  }
  EXPECT_EQ(be32_at(file, find_box(file, "moov/trak[0]/tkhd").at + 20), 1u) << "audio is track 1";
  EXPECT_EQ(be32_at(file, find_box(file, "moov/trak[1]/tkhd").at + 20), 2u) << "video is track 2";
  Box entry = find_box(file, "moov/trak[0]/mdia/minf/stbl/stsd/mp4a");
  ASSERT_NE(entry.size, 0u);
  EXPECT_EQ(be32_at(file, entry.at + 8 + 24), 44100u << 16) << "the rate as 16.16";
  EXPECT_NE(find_box(file, "moov/trak[1]/mdia/minf/stbl/stsd/avc1/avcC").size, 0u);

  size_t asc = lp_test::fixture_record("h264_aac.flv", LP_ID_AAC_CONFIG).size();
  size_t avc = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG).size();
  EXPECT_NE(rec.printed.find("lp_start_record audio track=0 id=64 channels=2 sampleBitsize=32 sampleRate=44100 "
                             "audio_extra_data_size=" + std::to_string(asc) + "\n"), std::string::npos) << rec.printed;
  EXPECT_NE(rec.printed.find("lp_start_record video track=1 id=33 width=320 height=240 video_extra_data_size=" +
                             std::to_string(avc) + "\n"), std::string::npos) << rec.printed;
  EXPECT_NE(rec.printed.find("lp_stop_record "), std::string::npos);

  std::string path = lp_test::temp_path("recording.mp4");
  lp_test::write_file(path, file);
  Expected e = expected_samples(rec.rest);
  auto audio = probe_stream(path, "a");
  auto video = probe_stream(path, "v");
  EXPECT_EQ(audio["codec_name"], "aac");
  EXPECT_EQ(audio["sample_rate"], "44100");
  EXPECT_EQ(audio["channels"], "2");
  EXPECT_EQ(audio["nb_read_packets"], std::to_string(e.audio));
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["width"], "320");
  EXPECT_EQ(video["nb_read_packets"], std::to_string(e.video));

  // The pictures are the stream's own, from the first key frame after the start.
  auto recorded = lp_test::ffmpeg_frame_md5s(path);
  auto original = lp_test::ffmpeg_frame_md5s(lp_test::fixture_path("h264_aac.flv"));
  ASSERT_EQ(recorded.size(), size_t(e.video));
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), original.end() - long(recorded.size())));
  std::string first = lp_test::run(lp_test::ffprobe() + " -v error -select_streams v -show_entries packet=pts,dts,flags"
                                   " -read_intervals %+#1 -of csv=p=0 " + path);
  EXPECT_EQ(first.substr(0, first.find('\n')), "0,0,K__") << "starts at a key frame at time 0";
}

TEST(Recorder, ReorderedAndG711StreamsRecordTheirOwnFormats) {
  {
    Recording rec;
    Bytes file = rec.record("h264_bframes.flv", 300);
    Box trun = find_box(file, "moof/traf[1]/trun");
    ASSERT_NE(trun.size, 0u);
    bool offsets = false;  // per sample: duration, size, flags, composition offset
    for (size_t i = 0, n = be32_at(file, trun.at + 12); i < n; i++) offsets |= be32_at(file, trun.at + 20 + 16 * i + 12) != 0;
    EXPECT_TRUE(offsets) << "composition offsets kept";
    std::string path = lp_test::temp_path("bframes.mp4");
    lp_test::write_file(path, file);
    auto recorded = lp_test::ffmpeg_frame_md5s(path);
    auto original = lp_test::ffmpeg_frame_md5s(lp_test::fixture_path("h264_bframes.flv"));
    ASSERT_EQ(recorded.size(), size_t(expected_samples(rec.rest).video));
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), original.end() - long(recorded.size())));
  }
  {
    Recording rec;
    Bytes file = rec.record("h264_alaw.flv", 300);
    EXPECT_NE(find_box(file, "moov/trak[0]/mdia/minf/stbl/stsd/alaw").size, 0u);
    std::string path = lp_test::temp_path("alaw.mp4");
    lp_test::write_file(path, file);
    auto audio = probe_stream(path, "a");
    EXPECT_EQ(audio["codec_name"], "pcm_alaw");
    EXPECT_EQ(audio["sample_rate"], "8000");
    EXPECT_EQ(audio["nb_read_packets"], std::to_string(expected_samples(rec.rest).audio));
  }
}

TEST(Recorder, ARecordingOpenWhenThePlayerGoesIsHandedOver) {
  fake_host::reset();
  LpPlayer* p = lp_create();
  lp_start(p, "http://127.0.0.1/live.flv", 0);
  testing::internal::CaptureStdout();
  // No stream data has been fed at this point, so the recording is handed over even though it
  // holds no samples.
  ASSERT_EQ(lp_start_record(p, "late.mp4"), 0);
  lp_stop(p);
  EXPECT_TRUE(p->recording) << "stopping playback does not end a recording";
  lp_destroy(p, 0);
  testing::internal::GetCapturedStdout();
  // Exactly once: lp_stop() left the recording open, and lp_destroy() is what ends it.
  EXPECT_EQ(fake_host::calls("host_record_finish").size(), 1u);
}

// A recording cut after any complete fragment (the page or the program
// ended mid-recording) is a file FFmpeg decodes without an error, up to there.
TEST(Recorder, AFileCutAfterAnyFragmentDecodesUpToThere) {
  Recording rec;
  Bytes file = rec.record("bench_720p30_h264.flv", 500);  // a key picture every 2 s
  auto top = boxes_in(file, 0, file.size());
  ASSERT_GE(top.size(), 9u) << "at least three fragments";
  std::vector<size_t> cuts;  // after the first fragment, the middle one, the last one
  size_t fragments = (top.size() - 3) / 2;
  for (size_t n : {size_t(1), fragments / 2 + 1, fragments}) cuts.push_back(top[1 + 2 * n].at + top[1 + 2 * n].size);
  size_t previous_frames = 0;
  for (size_t cut : cuts) {
    std::string path = lp_test::temp_path("cut.mp4");
    lp_test::write_file(path, Bytes(file.begin(), file.begin() + long(cut)));
    std::string errors = lp_test::run(std::string(LP_FFMPEG_BIN) + "/ffmpeg -v error -xerror -i " + path + " -f null - 2>&1; echo exit=$?");
    EXPECT_NE(errors.find("exit=0"), std::string::npos) << "cut at " << cut << ": " << errors;
    size_t frames = lp_test::ffmpeg_frame_md5s(path).size();
    EXPECT_GT(frames, previous_frames) << "cut at " << cut;
    previous_frames = frames;
  }
}

namespace {

// A sink that only counts the bytes.
struct Counting {
  uint64_t bytes = 0;
};
bool count_bytes(void* user, const uint8_t*, size_t n) {
  static_cast<Counting*>(user)->bytes += n;
  return true;
}

}  // namespace

// Ten minutes of an 8 Mbit/s stream (30 pictures a second, a key picture every
// 2 s, AAC beside it): the writer holds one fragment at a time, however long.
TEST(Mp4Writer, ALongRecordingHoldsOneFragmentAtATime) {
  Counting sink;
  LpMp4Writer writer{};
  lp_mp4_begin(&writer, count_bytes, &sink, 0);
  Bytes avc = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
  Bytes asc = lp_test::fixture_record("h264_aac.flv", LP_ID_AAC_CONFIG);
  int audio = lp_mp4_add_track(&writer, {true, 64, 2, 16, 48000, 0, 0, asc.data(), asc.size()});
  int video = lp_mp4_add_track(&writer, {false, 33, 0, 0, 0, 1920, 1080, avc.data(), avc.size()});
  ASSERT_EQ(audio, 0);
  ASSERT_EQ(video, 1);
  Bytes picture(30'000), key(200'000), sound(400);
  uint64_t given = 0;
  int64_t next_audio = 0;
  for (int64_t frame = 0; frame < 30 * 600; frame++) {
    int64_t t = frame * 1000 / 30;
    for (; next_audio <= t; next_audio += 21) {
      ASSERT_TRUE(lp_mp4_write_sample(&writer, audio, sound.data(), sound.size(), next_audio, next_audio, true));
      given += sound.size();
    }
    const Bytes& coded = frame % 60 == 0 ? key : picture;
    ASSERT_TRUE(lp_mp4_write_sample(&writer, video, coded.data(), coded.size(), t, t, frame % 60 == 0));
    given += coded.size();
  }
  ASSERT_TRUE(lp_mp4_finish(&writer));
  EXPECT_GT(given, 590'000'000u);
  EXPECT_LE(writer.peak_held, kLpMp4FragmentBytes + key.size()) << "one fragment held, not the file";
  EXPECT_EQ(writer.sequence, 300u) << "one fragment per key picture, two seconds apart";
  EXPECT_GT(sink.bytes, given);
  EXPECT_LT(sink.bytes, given + given / 100) << "the fragments' boxes cost under 1 %";
  lp_mp4_release(&writer);
}

// Times past 32 bits of milliseconds (49 days) keep their value: fragments
// carry 64-bit decode times.
TEST(Mp4Writer, DecodeTimesPast32BitsAreKept) {
  lp_test::Bytes file;
  LpMp4Writer writer{};
  lp_mp4_begin(&writer, [](void* user, const uint8_t* data, size_t n) {
    auto* f = static_cast<lp_test::Bytes*>(user);
    f->insert(f->end(), data, data + n);
    return true;
  }, &file, 0);
  Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
  int track = lp_mp4_add_track(&writer, {false, 33, 0, 0, 0, 320, 240, record.data(), record.size()});
  ASSERT_EQ(track, 0);
  const uint8_t frame[4] = {0, 0, 0, 0};
  ASSERT_TRUE(lp_mp4_write_sample(&writer, track, frame, 4, 0, 0, true));
  ASSERT_TRUE(lp_mp4_write_sample(&writer, track, frame, 4, 5'000'000'000, 5'000'000'000, true));
  EXPECT_EQ(lp_mp4_add_track(&writer, {true, 253, 1, 16, 8000, 0, 0, nullptr, 0}), -1)
      << "no track once the movie box is out";
  ASSERT_TRUE(lp_mp4_finish(&writer));
  Box tfdt = find_box(file, "moof[1]/traf/tfdt");
  ASSERT_NE(tfdt.size, 0u);
  EXPECT_EQ(file[tfdt.at + 8], 1) << "version 1: 64-bit";
  uint64_t decode = (uint64_t(be32_at(file, tfdt.at + 12)) << 32) | be32_at(file, tfdt.at + 16);
  EXPECT_EQ(decode, 5'000'000'000u);
  lp_mp4_release(&writer);
}

TEST(Mp4Writer, DurationEstimatesTheLastSample) {
  // dts 0, 40, 80, 120, 170: (3 * 170 / 4) / 4 + (170 - 120) / 4 = 31 + 12
  EXPECT_EQ(lp_mp4_last_length(5, 170, 50), 43);
  EXPECT_EQ(lp_mp4_last_length(1, 0, 0), 0) << "a single sample";
}
