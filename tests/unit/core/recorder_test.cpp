// Recording to MP4: the memory file, the file layout, and recordings of real
// streams read back by FFmpeg (same pictures, same sample counts).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "exports.h"
#include "fake_host.h"
#include "memory_file.h"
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

std::vector<std::string> types(const std::vector<Box>& boxes) {
  std::vector<std::string> out;
  for (const Box& b : boxes) out.push_back(b.type);
  return out;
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
  Recording() : StartedPlayer(0) {}
  // Feeds the head, starts recording, feeds the tail and stops; the file is then put together from
  // the host's write calls in their order. `rest` keeps the tail, so a test can work out the
  // expected samples.
  Bytes record(const std::string& fixture, uint32_t start_ms) {
    auto [head, tail] = split_at(lp_test::read_file(lp_test::fixture_path(fixture)), start_ms);
    rest = tail;
    // The head has the FLV file header, which the tail lacks, so it has to go in first.
    feed(head);
    std::vector<float> l(1024), r(1024);
    lp_audio_pull(player, l.data(), r.data(), 1024);  // the first decoded frame gives the audio format
    testing::internal::CaptureStdout();
    EXPECT_EQ(lp_start_record(player, "clip.mp4"), 0);
    // Refused while a recording is open, and it must not rename it: the host is checked below to
    // have been given "clip.mp4".
    EXPECT_EQ(lp_start_record(player, "again.mp4"), -1);
    feed(tail);
    EXPECT_EQ(lp_stop_record(player), 0);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lp_stop_record(player), -1);
    Bytes file;
    for (const auto& call : fake_host::calls("host_record_write")) {
      EXPECT_LE(call.bytes.size(), 8192u);
      file.insert(file.end(), call.bytes.begin(), call.bytes.end());
    }
    EXPECT_EQ(fake_host::calls("host_record_open").at(0).text, "clip.mp4");
    EXPECT_EQ(fake_host::calls("host_record_finish").size(), 1u);
    return file;
  }
};

}  // namespace

TEST(MemoryFile, ReadWriteSeekTell) {
  LpMemoryFile f{};
  EXPECT_TRUE(lp_memory_write(&f, "abcdef", 6));
  EXPECT_EQ(f.size, 6u);
  EXPECT_EQ(lp_memory_tell(&f), 6u);
  // 6 + 1048576 = 1048582 bytes.
  EXPECT_EQ(f.capacity, 6u + (1u << 20)) << "grown beyond the need by 1 MiB";
  ASSERT_TRUE(lp_memory_seek(&f, 2));
  char out[4] = {};
  EXPECT_TRUE(lp_memory_read(&f, out, 3));
  EXPECT_EQ(std::string(out, 3), "cde");
  EXPECT_FALSE(lp_memory_read(&f, out, 2)) << "only one byte is left";
  EXPECT_EQ(lp_memory_tell(&f), 5u) << "a failed read moves nothing";
  ASSERT_TRUE(lp_memory_seek(&f, 1));
  EXPECT_TRUE(lp_memory_write(&f, "XY", 2));
  // Two bytes written at position 1 end at 3, short of the size of 6.
  EXPECT_EQ(f.size, 6u) << "overwriting inside keeps the size";
  EXPECT_TRUE(lp_memory_seek(&f, -10));
  // The position may lie beyond the written size: here it is 1048582 - 10 = 1048572, while the
  // size is still 6. Only going past the capacity is refused, as the next check shows.
  EXPECT_EQ(lp_memory_tell(&f), f.capacity - 10) << "negative offsets count from the end of the capacity";
  EXPECT_FALSE(lp_memory_seek(&f, int64_t(f.capacity) + 1));
  lp_memory_release(&f);
}

TEST(Recorder, H264AndAacFileReadsBackAsTheStream) {
  Recording rec;
  Bytes file = rec.record("h264_aac.flv", 500);
  ASSERT_FALSE(file.empty());

  auto top = boxes_in(file, 0, file.size());
  // The movie box stands before the media data, so the sample offsets in it depend on its own
  // size. A wrong offset would show in the picture comparison below.
  ASSERT_EQ(types(top), (std::vector<std::string>{"ftyp", "free", "moov", "mdat", "free"}));
  EXPECT_EQ(top[0].size, 32u);
  EXPECT_EQ(top[1].size, 8u);
  EXPECT_EQ(top[4].size, 28u);
  // In a version 0 tkhd the track number follows the 8-byte header, version and flags (4) and two
  // 4-byte times: 8 + 4 + 8 = 20.
  EXPECT_EQ(be32_at(file, find_box(file, "moov/trak[0]/tkhd").at + 20), 1u) << "audio is track 1";
  EXPECT_EQ(be32_at(file, find_box(file, "moov/trak[1]/tkhd").at + 20), 2u) << "video is track 2";
  Box entry = find_box(file, "moov/trak[0]/mdia/minf/stbl/stsd/mp4a");
  ASSERT_NE(entry.size, 0u);
  // 44100 << 16 is 2890137600, which fits an unsigned 32-bit number but not a signed one, hence
  // the u.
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
  // Recording ran to the end of the stream but began at a key frame, so its pictures are compared
  // with the last ones of the original. With 30 recorded out of 50, the comparison would start at
  // original picture 20.
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), original.end() - long(recorded.size())));
  std::string first = lp_test::run(lp_test::ffprobe() + " -v error -select_streams v -show_entries packet=pts,dts,flags"
                                   " -read_intervals %+#1 -of csv=p=0 " + path);
  EXPECT_EQ(first.substr(0, first.find('\n')), "0,0,K__") << "starts at a key frame at time 0";
}

TEST(Recorder, ReorderedAndG711StreamsRecordTheirOwnFormats) {
  {
    Recording rec;
    Bytes file = rec.record("h264_bframes.flv", 300);
    // ctts holds the difference between presentation and decoding time for each sample; without it
    // the reordered pictures would be shown in decoding order.
    EXPECT_NE(find_box(file, "moov/trak[1]/mdia/minf/stbl/ctts").size, 0u) << "composition offsets kept";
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

TEST(Mp4Writer, LargeMediaDataGetsA64BitHeaderAndOffsets) {
  LpMemoryFile memory{};
  LpMp4Writer writer{};
  ASSERT_TRUE(lp_mp4_begin(&writer, &memory, 0));
  Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
  int track = lp_mp4_add_track(&writer, {false, 33, 0, 0, 0, 320, 240, record.data(), record.size()});
  ASSERT_EQ(track, 0);
  const uint8_t frame[4] = {0, 0, 0, 0};
  ASSERT_TRUE(lp_mp4_write_sample(&writer, track, frame, 4, 0, 0, true));
  // Pretend 5 GB of samples came before a second one (only the tables see it).
  writer.mdat_size += 5'000'000'000ull;
  // Offset 5000000100 is above 4294967295, the largest a 32-bit stco entry can hold, so the writer
  // has to choose co64.
  writer.tracks[0].samples.push_back({5'000'000'100ull, 4, 40, 40, false});
  ASSERT_TRUE(lp_mp4_finish(&writer));
  Bytes file(memory.data, memory.data + memory.size);
  // Only the front of the file is listed. The media data box claims about 5 GB, far more than the
  // memory holds, so boxes_in() ends there and does not list it.
  auto top = types(boxes_in(file, 0, 32 + 8 + 4096));
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[0], "ftyp");
  EXPECT_EQ(top[1], "moov") << "the movie box takes the reserved room's place";
  Box moov = find_box(file, "moov");
  // The value 1 in the size field announces a 64-bit size after the type. The header is read
  // directly behind the movie box, because find_box() cannot reach a box that runs past the end of
  // the file.
  EXPECT_EQ(be32_at(file, moov.at + moov.size), 1u) << "large-size media data header";
  EXPECT_EQ(std::string(file.begin() + long(moov.at + moov.size + 4), file.begin() + long(moov.at + moov.size + 8)),
            "mdat");
  EXPECT_NE(find_box(file, "moov/trak/mdia/minf/stbl/co64").size, 0u);
  // The two offset tables exclude each other: a track has either co64 or stco.
  EXPECT_EQ(find_box(file, "moov/trak/mdia/minf/stbl/stco").size, 0u);
  lp_memory_release(&memory);
}

TEST(Mp4Writer, DurationEstimatesTheLastSample) {
  LpMp4Track track{};
  // Five samples make four gaps, 40, 40, 40 and 50. The last sample has no successor, so its
  // length is estimated: three quarters from the average gap and one quarter from the last gap.
  for (int64_t dts : {0, 40, 80, 120, 170}) track.samples.push_back({0, 1, dts, dts, true});
  int64_t last = 0;
  // 170 + (3 * 170 / 4) / 4 + (170 - 120) / 4 = 170 + 31 + 12
  EXPECT_EQ(lp_mp4_track_duration(track, &last), 213);
  // The divisions drop their remainders: 510 / 4 = 127, 127 / 4 = 31 and 50 / 4 = 12, so 31 + 12 =
  // 43.
  EXPECT_EQ(last, 43);
  LpMp4Track single{};
  single.samples.push_back({0, 1, 500, 500, true});
  // One sample has no gap to estimate from, so the duration is 0, whatever its time stamp.
  EXPECT_EQ(lp_mp4_track_duration(single, &last), 0);
}
