// Decodes an Annex B elementary stream (H.264 or H.265) single-threaded with
// FFmpeg and prints "frames seconds fps". Built natively and with Emscripten
// from this one file, so both sides run exactly the same decoding loop.
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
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

static int drain(AVCodecContext* ctx, AVFrame* frame) {
  int frames = 0;
  while (avcodec_receive_frame(ctx, frame) == 0) frames++;
  return frames;
}

int main(int argc, char** argv) {
  if (argc != 3) { fprintf(stderr, "usage: decode_bench h264|hevc FILE\n"); return 2; }
  av_log_set_level(AV_LOG_QUIET);
  enum AVCodecID id = strcmp(argv[1], "hevc") == 0 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  size_t size = 0;
  unsigned char* data = read_all(argv[2], &size);
  if (!data) { fprintf(stderr, "cannot read %s\n", argv[2]); return 1; }

  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  AVCodecParserContext* parser = av_parser_init(id);
  if (!codec || !ctx || !parser || avcodec_open2(ctx, codec, NULL) < 0) {
    fprintf(stderr, "cannot open the decoder\n");
    return 1;
  }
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
  double seconds = (av_gettime_relative() - start) / 1e6;

  printf("%d %.3f %.2f\n", frames, seconds, frames / seconds);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  free(data);
  return 0;
}
