// Decodes an Annex B elementary stream (H.264 or H.265) with FFmpeg, on one
// thread or with frame threads (a fourth argument), several passes with one
// decoder, flushed between them, and prints
// "frames seconds fps" of the fastest pass (so a JIT's warm-up is not timed).
// Built natively and with Emscripten from this one file, so both sides run
// exactly the same decoding loop.
// With "md5" in place of the passes it decodes once and prints each picture's
// MD5 (its planes' visible bytes) instead, natively with FFmpeg's C code only
// (no assembly): the WebAssembly build's pictures must be the same.
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/log.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* read_all(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* data = malloc((size_t)n + AV_INPUT_BUFFER_PADDING_SIZE);
  if (data && fread(data, 1, (size_t)n, f) != (size_t)n) { free(data); data = NULL; }
  fclose(f);
  if (data) memset(data + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  *size = (size_t)n;
  return data;
}

static int print_md5 = 0;
static int threads = 1;

// The MD5 of a picture's visible bytes, plane by plane, row by row.
static void put_md5(const AVFrame* frame) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(frame->format);
  int bytes = (format->comp[0].depth + 7) / 8;
  struct AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int plane = 0; plane < 4 && frame->data[plane]; plane++) {
    int width = plane ? AV_CEIL_RSHIFT(frame->width, format->log2_chroma_w) : frame->width;
    int height = plane ? AV_CEIL_RSHIFT(frame->height, format->log2_chroma_h) : frame->height;
    for (int y = 0; y < height; y++) av_md5_update(md5, frame->data[plane] + y * frame->linesize[plane], width * bytes);
  }
  uint8_t sum[16];
  av_md5_final(md5, sum);
  av_free(md5);
  for (int i = 0; i < 16; i++) printf("%02x", sum[i]);
  printf(" %dx%d %s\n", frame->width, frame->height, format->name);
}

static int drain(AVCodecContext* ctx, AVFrame* frame) {
  int frames = 0;
  while (avcodec_receive_frame(ctx, frame) == 0) {
    if (print_md5) put_md5(frame);
    frames++;
  }
  return frames;
}

// One pass over the whole stream with `ctx`, flushed at the end so the next
// pass starts afresh; returns the frames decoded, -1 on failure. The passes
// share one decoder, as a live stream keeps one for hours: its buffer pools
// are set up (and zeroed) once, not within the time measured.
static int decode_pass(AVCodecContext* ctx, enum AVCodecID id, const unsigned char* data, size_t size,
                       double* seconds) {
  AVCodecParserContext* parser = av_parser_init(id);
  if (!parser) return -1;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();

  int64_t start = av_gettime_relative();
  int frames = 0;
  const unsigned char* p = data;
  size_t left = size;
  while (left > 0) {
    int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, p, (int)left,
                                AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    p += used;
    left -= (size_t)used;
    if (pkt->size && avcodec_send_packet(ctx, pkt) == 0) frames += drain(ctx, frame);
  }
  av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, NULL, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (pkt->size && avcodec_send_packet(ctx, pkt) == 0) frames += drain(ctx, frame);
  avcodec_send_packet(ctx, NULL);
  frames += drain(ctx, frame);
  *seconds = (av_gettime_relative() - start) / 1e6;

  avcodec_flush_buffers(ctx);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  return frames;
}

int main(int argc, char** argv) {
  if (argc < 3) { fprintf(stderr, "usage: decode_bench h264|hevc FILE [PASSES|md5 [THREADS]]\n"); return 2; }
  av_log_set_level(AV_LOG_QUIET);
  enum AVCodecID id = strcmp(argv[1], "hevc") == 0 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  print_md5 = argc > 3 && strcmp(argv[3], "md5") == 0;
  if (print_md5) av_force_cpu_flags(0);
  int passes = print_md5 ? 1 : argc > 3 ? atoi(argv[3]) : 3;
  if (argc > 4 && atoi(argv[4]) > 1) threads = atoi(argv[4]);
  size_t size = 0;
  unsigned char* data = read_all(argv[2], &size);
  if (!data) { fprintf(stderr, "cannot read %s\n", argv[2]); return 1; }

  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : NULL;
  if (!ctx) return 1;
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_FRAME;
  if (avcodec_open2(ctx, codec, NULL) < 0) { fprintf(stderr, "cannot open the decoder\n"); return 1; }
  int frames = 0;
  double best = 0;
  for (int i = 0; i < passes; i++) {
    double seconds = 0;
    frames = decode_pass(ctx, id, data, size, &seconds);
    if (frames < 0) { fprintf(stderr, "cannot set up the parser\n"); return 1; }
    if (i == 0 || seconds < best) best = seconds;
  }
  avcodec_free_context(&ctx);
  if (!print_md5) printf("%d %.3f %.2f\n", frames, best, frames / best);
  free(data);
  return 0;
}
