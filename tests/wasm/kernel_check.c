// Each simd128 kernel of the WebAssembly FFmpeg build against FFmpeg's own C
// function, on random blocks, in every size the table hands it. FFmpeg's DSP
// set-up runs twice: as the core gets it (our kernels hooked in) and with
// lumo_simd128_off set (FFmpeg's C functions only). Every entry that differs
// is a kernel; it runs on the same input as the C function, in buffers with a
// margin around the block, and the whole buffers must be equal afterwards
// (so a kernel that writes past its block fails too). An entry that differs
// and that no check below runs fails the check as well.
// Prints one line per kernel and "all N kernels match"; exits 1 on a mismatch.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libavcodec/h264chroma.h"
#include "libavcodec/h264_parse.h"
#include "libavcodec/h264dsp.h"
#include "libavcodec/h264qpel.h"
#include "libavcodec/hevc/dsp.h"
#include "libavcodec/hevc/pred.h"
#include "libavcodec/lumo/simd128.h"

static uint32_t seed = 2463534242u;
static uint32_t next(void) {
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return seed;
}
static int between(int low, int high) { return low + (int)(next() % (uint32_t)(high - low + 1)); }

static int failures = 0, kernels = 0;

// The outcome of one kernel: how many cases ran, the first that did not match.
typedef struct {
  char name[96];
  int cases;
  int failed;
  char first[160];
} Check;

// Names the check printf-style ("idct_%dx%d", n, n).
__attribute__((format(printf, 2, 3))) static void start(Check* c, const char* format, ...) {
  memset(c, 0, sizeof *c);
  va_list args;
  va_start(args, format);
  vsnprintf(c->name, sizeof c->name, format, args);
  va_end(args);
}
static void compare(Check* c, const void* a, const void* b, size_t n, const char* what) {
  c->cases++;
  if (memcmp(a, b, n) == 0) return;
  if (!c->failed++) snprintf(c->first, sizeof c->first, "%s", what);
}
static void finish(Check* c) {
  kernels++;
  if (c->failed) {
    failures++;
    printf("%s: MISMATCH in %d of %d cases, first: %s\n", c->name, c->failed, c->cases, c->first);
  } else {
    printf("%s: %d cases match\n", c->name, c->cases);
  }
}

// Pixels with the structure the filters decide on: a smooth ramp, noise of a
// chosen size, and a step at the edge in the middle.
static void fill_pixels(uint8_t* p, int n, int noise) {
  int base = between(0, 255), slope = between(-3, 3);
  for (int i = 0; i < n; i++) {
    int v = base + slope * (i % 16) + (noise ? between(-noise, noise) : 0);
    p[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// Each DSP table twice: the kernels' and a copy of the C functions' in which
// every entry a check below ran is replaced by its kernel. What still differs
// at the end is a kernel no check runs.
typedef struct {
  const char* name;
  const void* kernels;
  void* checked;
  size_t size;
} Table;
static Table tables[5];
static int table_count;
static void track(const char* name, const void* kernels, void* checked, size_t size) {
  tables[table_count++] = (Table){name, kernels, checked, size};
}
static void ran(const void* entry) {
  for (int i = 0; i < table_count; i++) {
    const char* k = tables[i].kernels;
    if ((const char*)entry >= k && (const char*)entry < k + tables[i].size)
      memcpy((char*)tables[i].checked + ((const char*)entry - k), entry, sizeof(void (*)(void)));
  }
}

enum { STRIDE = 96, ROWS = 96, MARGIN = 16 };
static uint8_t src[STRIDE * ROWS], dst_c[STRIDE * ROWS], dst_k[STRIDE * ROWS];

// Both buffers with an edge for a deblocking filter: pixels with the round's
// noise (none to large, by turns) and a step across the edge (rows or columns
// MARGIN on, where the filters are called) of up to 2 tc or more.
static void fill_edge(int round, int vertical, int* noise, int* step) {
  *noise = (int[]){0, 1, 2, 4, 8, 40}[round % 6];
  fill_pixels(dst_c, sizeof dst_c, *noise);
  *step = between(-30, 30);
  for (int y = 0; y < ROWS; y++)
    for (int x = 0; x < STRIDE; x++)
      if ((vertical ? x : y) >= MARGIN) {
        int v = dst_c[y * STRIDE + x] + *step;
        dst_c[y * STRIDE + x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  memcpy(dst_k, dst_c, sizeof dst_c);
}

static const int widths[10] = {2, 4, 6, 8, 12, 16, 24, 32, 48, 64};

// put_hevc_{qpel,epel}_uni[_w][size][v][h]: every size, every fraction, heights
// from 1 row up, plain and weighted.
static void check_mc(HEVCDSPContext* c, HEVCDSPContext* k, int luma, int weighted, int vertical, int horizontal) {
  int replaced = 0;
  for (int size = 0; size < 10; size++) {
    if (weighted) {
      replaced |= (luma ? k->put_hevc_qpel_uni_w : k->put_hevc_epel_uni_w)[size][vertical][horizontal] !=
                  (luma ? c->put_hevc_qpel_uni_w : c->put_hevc_epel_uni_w)[size][vertical][horizontal];
      ran(&(luma ? k->put_hevc_qpel_uni_w : k->put_hevc_epel_uni_w)[size][vertical][horizontal]);
    } else {
      replaced |= (luma ? k->put_hevc_qpel_uni : k->put_hevc_epel_uni)[size][vertical][horizontal] !=
                  (luma ? c->put_hevc_qpel_uni : c->put_hevc_epel_uni)[size][vertical][horizontal];
      ran(&(luma ? k->put_hevc_qpel_uni : k->put_hevc_epel_uni)[size][vertical][horizontal]);
    }
  }
  if (!replaced) return;
  Check check;
  start(&check, "put_hevc_%s_uni%s[%s]", luma ? "qpel" : "epel", weighted ? "_w" : "",
                vertical ? (horizontal ? "hv" : "v") : (horizontal ? "h" : "pixels"));
  int fractions = luma ? 3 : 7;
  for (int size = 0; size < 10; size++) {
    int width = widths[size];
    for (int round = 0; round < 24; round++) {
      int height = round < 4 ? (int[]){1, 2, width, 64}[round] : between(1, 64);
      int mx = horizontal ? between(1, fractions) : 0, my = vertical ? between(1, fractions) : 0;
      int denom = between(0, 7), wx = between(-128, 127), ox = between(-128, 127);
      if (round % 3 == 0) wx = 1 << denom, ox = 0;  // the weights encoders write for unweighted references
      fill_pixels(src, sizeof src, round % 2 ? 255 : 12);
      memset(dst_c, 0xa5, sizeof dst_c);
      memset(dst_k, 0xa5, sizeof dst_k);
      const uint8_t* s = src + MARGIN / 2 * STRIDE + MARGIN / 2;
      ptrdiff_t so = MARGIN / 2 * STRIDE + MARGIN / 2;
      if (weighted) {
        (luma ? c->put_hevc_qpel_uni_w : c->put_hevc_epel_uni_w)[size][vertical][horizontal](
            dst_c + so, STRIDE, s, STRIDE, height, denom, wx, ox, mx, my, width);
        (luma ? k->put_hevc_qpel_uni_w : k->put_hevc_epel_uni_w)[size][vertical][horizontal](
            dst_k + so, STRIDE, s, STRIDE, height, denom, wx, ox, mx, my, width);
      } else {
        (luma ? c->put_hevc_qpel_uni : c->put_hevc_epel_uni)[size][vertical][horizontal](
            dst_c + so, STRIDE, s, STRIDE, height, mx, my, width);
        (luma ? k->put_hevc_qpel_uni : k->put_hevc_epel_uni)[size][vertical][horizontal](
            dst_k + so, STRIDE, s, STRIDE, height, mx, my, width);
      }
      char what[160];
      snprintf(what, sizeof what, "%dx%d mx %d my %d denom %d wx %d ox %d", width, height, mx, my, denom, wx, ox);
      compare(&check, dst_c, dst_k, sizeof dst_c, what);
    }
  }
  finish(&check);
}

// put_hevc_{qpel,epel}[size][v][h]: 16-bit results at a row stride of
// MAX_PB_SIZE, the first half of a bi-prediction.
static void check_put16(HEVCDSPContext* c, HEVCDSPContext* k, int luma, int vertical, int horizontal) {
  int replaced = 0;
  for (int size = 0; size < 10; size++) {
    replaced |= (luma ? k->put_hevc_qpel : k->put_hevc_epel)[size][vertical][horizontal] !=
                (luma ? c->put_hevc_qpel : c->put_hevc_epel)[size][vertical][horizontal];
    ran(&(luma ? k->put_hevc_qpel : k->put_hevc_epel)[size][vertical][horizontal]);
  }
  if (!replaced) return;
  Check check;
  start(&check, "put_hevc_%s[%s]", luma ? "qpel" : "epel",
                vertical ? (horizontal ? "hv" : "v") : (horizontal ? "h" : "pixels"));
  static int16_t out_c[(MAX_PB_SIZE + 2) * MAX_PB_SIZE], out_k[(MAX_PB_SIZE + 2) * MAX_PB_SIZE];
  for (int size = 0; size < 10; size++) {
    int width = widths[size];
    for (int round = 0; round < 24; round++) {
      int height = round < 4 ? (int[]){1, 2, width, 64}[round] : between(1, 64);
      int mx = horizontal ? between(1, luma ? 3 : 7) : 0, my = vertical ? between(1, luma ? 3 : 7) : 0;
      fill_pixels(src, sizeof src, round % 2 ? 255 : 12);
      memset(out_c, 0xa5, sizeof out_c);
      memset(out_k, 0xa5, sizeof out_k);
      const uint8_t* s = src + MARGIN / 2 * STRIDE + MARGIN / 2;
      (luma ? c->put_hevc_qpel : c->put_hevc_epel)[size][vertical][horizontal](out_c + MAX_PB_SIZE, s, STRIDE, height, mx, my, width);
      (luma ? k->put_hevc_qpel : k->put_hevc_epel)[size][vertical][horizontal](out_k + MAX_PB_SIZE, s, STRIDE, height, mx, my, width);
      char what[96];
      snprintf(what, sizeof what, "%dx%d mx %d my %d", width, height, mx, my);
      compare(&check, out_c, out_k, sizeof out_c, what);
    }
  }
  finish(&check);
}

static void check_idct(HEVCDSPContext* c, HEVCDSPContext* k) {
  for (int log2 = 3; log2 <= 5; log2++) {
    int n = 1 << log2, i = log2 - 2;
    if (c->idct[i] == k->idct[i]) continue;
    ran(&k->idct[i]);
    Check check;
    start(&check, "idct_%dx%d", n, n);
    static int16_t a[32 * 32], b[32 * 32];
    for (int round = 0; round < 300; round++) {
      // Coefficients in a top-left region, as a decoder leaves them: dense
      // and full range, or sparse and small.
      int rows = between(1, n), cols = between(1, n), dense = round % 2;
      memset(a, 0, sizeof a);
      for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++)
          if (dense || next() % 6 == 0) a[y * n + x] = (int16_t)(dense ? between(-32768, 32767) : between(-300, 300));
      memcpy(b, a, sizeof a);
      c->idct[i](a, n);  // a column limit of the whole block: the C code transforms every column
      k->idct[i](b, n);
      char what[64];
      snprintf(what, sizeof what, "%d rows %d columns %s", rows, cols, dense ? "dense" : "sparse");
      compare(&check, a, b, sizeof a, what);
    }
    finish(&check);
  }
}

static void check_add_residual(HEVCDSPContext* c, HEVCDSPContext* k) {
  for (int i = 0; i < 4; i++) {
    if (c->add_residual[i] == k->add_residual[i]) continue;
    ran(&k->add_residual[i]);
    int n = 4 << i;
    Check check;
    start(&check, "add_residual%dx%d", n, n);
    static int16_t res[32 * 32];
    for (int round = 0; round < 100; round++) {
      fill_pixels(dst_c, sizeof dst_c, 255);
      memcpy(dst_k, dst_c, sizeof dst_c);
      for (int j = 0; j < n * n; j++) res[j] = (int16_t)(round % 2 ? between(-32768, 32767) : between(-300, 300));
      c->add_residual[i](dst_c + MARGIN * STRIDE + MARGIN, res, STRIDE);
      k->add_residual[i](dst_k + MARGIN * STRIDE + MARGIN, res, STRIDE);
      compare(&check, dst_c, dst_k, sizeof dst_c, round % 2 ? "full-range residuals" : "small residuals");
    }
    finish(&check);
  }
}

// Deblocking: edges between smooth blocks (strong and weak filtering) and
// noisy ones (none), every beta and tc, each side switched off in turn.
static void check_loop_filters(HEVCDSPContext* c, HEVCDSPContext* k) {
  for (int chroma = 0; chroma < 2; chroma++) {
    for (int vertical = 0; vertical < 2; vertical++) {
      const size_t at = chroma ? (vertical ? offsetof(HEVCDSPContext, hevc_v_loop_filter_chroma)
                                           : offsetof(HEVCDSPContext, hevc_h_loop_filter_chroma))
                               : (vertical ? offsetof(HEVCDSPContext, hevc_v_loop_filter_luma)
                                           : offsetof(HEVCDSPContext, hevc_h_loop_filter_luma));
      void* fc = *(void**)((char*)c + at);
      void* fk = *(void**)((char*)k + at);
      if (fc == fk) continue;
      ran((char*)k + at);
      Check check;
      start(&check, "hevc_%c_loop_filter_%s", vertical ? 'v' : 'h', chroma ? "chroma" : "luma");
      for (int round = 0; round < 4000; round++) {
        int noise, step;
        fill_edge(round, vertical, &noise, &step);
        int32_t tc[2] = {between(0, 24), between(0, 24)};
        if (round % 7 == 0) tc[between(0, 1)] = 0;
        int beta = between(0, 64);
        uint8_t no_p[2] = {next() % 5 == 0, next() % 5 == 0}, no_q[2] = {next() % 5 == 0, next() % 5 == 0};
        const ptrdiff_t edge = MARGIN * STRIDE + MARGIN;
        if (chroma) {
          ((void (*)(uint8_t*, ptrdiff_t, const int32_t*, const uint8_t*, const uint8_t*))fc)(
              dst_c + edge, STRIDE, tc, no_p, no_q);
          ((void (*)(uint8_t*, ptrdiff_t, const int32_t*, const uint8_t*, const uint8_t*))fk)(
              dst_k + edge, STRIDE, tc, no_p, no_q);
        } else {
          ((void (*)(uint8_t*, ptrdiff_t, int, const int32_t*, const uint8_t*, const uint8_t*))fc)(
              dst_c + edge, STRIDE, beta, tc, no_p, no_q);
          ((void (*)(uint8_t*, ptrdiff_t, int, const int32_t*, const uint8_t*, const uint8_t*))fk)(
              dst_k + edge, STRIDE, beta, tc, no_p, no_q);
        }
        char what[128];
        snprintf(what, sizeof what, "noise %d step %d beta %d tc %d/%d no_p %d/%d no_q %d/%d", noise, step, beta,
                 tc[0], tc[1], no_p[0], no_p[1], no_q[0], no_q[1]);
        compare(&check, dst_c, dst_k, sizeof dst_c, what);
      }
      finish(&check);
    }
  }
}

// put_/avg_h264_qpel{16,8,4}: every quarter-pel position, pixels from the
// whole range and smooth ones, over what dst held (avg reads it).
static void check_h264_qpel(H264QpelContext* c, H264QpelContext* k) {
  for (int avg = 0; avg < 2; avg++) {
    for (int size = 0; size < 3; size++) {
      int n = 16 >> size;
      Check check;
      start(&check, "%s_h264_qpel%d", avg ? "avg" : "put", n);
      int replaced = 0;
      for (int position = 0; position < 16; position++) {
        qpel_mc_func fc = (avg ? c->avg_h264_qpel_pixels_tab : c->put_h264_qpel_pixels_tab)[size][position];
        qpel_mc_func fk = (avg ? k->avg_h264_qpel_pixels_tab : k->put_h264_qpel_pixels_tab)[size][position];
        ran(&(avg ? k->avg_h264_qpel_pixels_tab : k->put_h264_qpel_pixels_tab)[size][position]);
        if (fc == fk) continue;
        replaced++;
        for (int round = 0; round < 40; round++) {
          fill_pixels(src, sizeof src, round % 2 ? 255 : 6);
          fill_pixels(dst_c, sizeof dst_c, 255);
          memcpy(dst_k, dst_c, sizeof dst_c);
          const ptrdiff_t at = MARGIN * STRIDE + MARGIN + between(0, 7);
          fc(dst_c + at, src + at, STRIDE);
          fk(dst_k + at, src + at, STRIDE);
          char what[48];
          snprintf(what, sizeof what, "mc%d%d round %d", position % 4, position / 4, round);
          compare(&check, dst_c, dst_k, sizeof dst_c, what);
        }
      }
      if (replaced) finish(&check);
    }
  }
}

// put_/avg_h264_chroma_mc{8,4,2}: every eighth-pel position, heights the decoder uses.
static void check_h264_chroma(H264ChromaContext* c, H264ChromaContext* k) {
  for (int avg = 0; avg < 2; avg++) {
    for (int i = 0; i < 3; i++) {
      h264_chroma_mc_func fc = (avg ? c->avg_h264_chroma_pixels_tab : c->put_h264_chroma_pixels_tab)[i];
      h264_chroma_mc_func fk = (avg ? k->avg_h264_chroma_pixels_tab : k->put_h264_chroma_pixels_tab)[i];
      ran(&(avg ? k->avg_h264_chroma_pixels_tab : k->put_h264_chroma_pixels_tab)[i]);
      if (fc == fk) continue;
      Check check;
      start(&check, "%s_h264_chroma_mc%d", avg ? "avg" : "put", 8 >> i);
      for (int round = 0; round < 640; round++) {
        int x = round % 8, y = round / 8 % 8, h = (int[]){2, 4, 8, 16}[round / 64 % 4];
        fill_pixels(src, sizeof src, round % 2 ? 255 : 6);
        fill_pixels(dst_c, sizeof dst_c, 255);
        memcpy(dst_k, dst_c, sizeof dst_c);
        const ptrdiff_t at = MARGIN * STRIDE + MARGIN;
        fc(dst_c + at, src + at, STRIDE, h, x, y);
        fk(dst_k + at, src + at, STRIDE, h, x, y);
        char what[48];
        snprintf(what, sizeof what, "x %d y %d height %d", x, y, h);
        compare(&check, dst_c, dst_k, sizeof dst_c, what);
      }
      finish(&check);
    }
  }
}

// biweight_h264_pixels{16,8,4,2}: explicit weights of the whole range the syntax allows.
static void check_h264_biweight(H264DSPContext* c, H264DSPContext* k) {
  for (int i = 0; i < 4; i++) {
    if (c->biweight_h264_pixels_tab[i] == k->biweight_h264_pixels_tab[i]) continue;
    ran(&k->biweight_h264_pixels_tab[i]);
    Check check;
    start(&check, "biweight_h264_pixels%d", 16 >> i);
    for (int round = 0; round < 400; round++) {
      int h = (int[]){2, 4, 8, 16}[round % 4], denom = between(0, 7);
      int wd = between(-128, 127), ws = between(-128, 127), offset = between(-128, 127);
      if (round % 5 == 0) wd = ws = 1 << denom, offset = 0;
      fill_pixels(src, sizeof src, 255);
      fill_pixels(dst_c, sizeof dst_c, 255);
      memcpy(dst_k, dst_c, sizeof dst_c);
      const ptrdiff_t at = MARGIN * STRIDE + MARGIN;
      c->biweight_h264_pixels_tab[i](dst_c + at, src + at, STRIDE, h, denom, wd, ws, offset);
      k->biweight_h264_pixels_tab[i](dst_k + at, src + at, STRIDE, h, denom, wd, ws, offset);
      char what[80];
      snprintf(what, sizeof what, "height %d denom %d weights %d %d offset %d", h, denom, wd, ws, offset);
      compare(&check, dst_c, dst_k, sizeof dst_c, what);
    }
    finish(&check);
  }
}

// The H.264 deblocking filters with tc0 (luma and chroma, both directions):
// smooth and noisy edges with a step, every alpha, beta and tc0, a tc0 of -1
// (that segment left alone) now and then.
static void check_h264_loop_filters(H264DSPContext* c, H264DSPContext* k) {
  typedef void (*Filter)(uint8_t*, ptrdiff_t, int, int, int8_t*);
  const struct { const char* name; size_t at; int vertical; } filters[] = {
      {"h264_v_loop_filter_luma", offsetof(H264DSPContext, h264_v_loop_filter_luma), 0},
      {"h264_h_loop_filter_luma", offsetof(H264DSPContext, h264_h_loop_filter_luma), 1},
      {"h264_v_loop_filter_chroma", offsetof(H264DSPContext, h264_v_loop_filter_chroma), 0},
      {"h264_h_loop_filter_chroma", offsetof(H264DSPContext, h264_h_loop_filter_chroma), 1},
  };
  for (size_t f = 0; f < sizeof filters / sizeof filters[0]; f++) {
    Filter fc = *(Filter*)((char*)c + filters[f].at), fk = *(Filter*)((char*)k + filters[f].at);
    if (fc == fk) continue;
    ran((char*)k + filters[f].at);
    Check check;
    start(&check, "%s", filters[f].name);
    for (int round = 0; round < 4000; round++) {
      int noise, step;
      fill_edge(round, filters[f].vertical, &noise, &step);
      int alpha = between(0, 255), beta = between(0, 18);
      int8_t tc0[4];
      for (int i = 0; i < 4; i++) tc0[i] = (int8_t)(next() % 8 == 0 ? -1 : between(0, 25));
      const ptrdiff_t edge = MARGIN * STRIDE + MARGIN;
      fc(dst_c + edge, STRIDE, alpha, beta, tc0);
      fk(dst_k + edge, STRIDE, alpha, beta, tc0);
      char what[96];
      snprintf(what, sizeof what, "noise %d step %d alpha %d beta %d tc0 %d %d %d %d", noise, step, alpha, beta, tc0[0],
               tc0[1], tc0[2], tc0[3]);
      compare(&check, dst_c, dst_k, sizeof dst_c, what);
    }
    finish(&check);
  }
}

// The H.264 inverse transforms and the macroblock loops that pick them:
// coefficients dense and of the whole 16-bit range, or sparse and small, and
// DC-only blocks; the loops with every kind of block in one macroblock. The
// pixels and the coefficient blocks (which the transforms zero) must match.
static void check_h264_idct(H264DSPContext* c, H264DSPContext* k) {
  typedef void (*Transform)(uint8_t*, int16_t*, int);
  const struct { const char* name; size_t at; int n, dc; } transforms[] = {
      {"h264_idct_add", offsetof(H264DSPContext, h264_idct_add), 4, 0},
      {"h264_idct8_add", offsetof(H264DSPContext, h264_idct8_add), 8, 0},
      {"h264_idct_dc_add", offsetof(H264DSPContext, h264_idct_dc_add), 4, 1},
      {"h264_idct8_dc_add", offsetof(H264DSPContext, h264_idct8_dc_add), 8, 1},
  };
  static int16_t block_c[48 * 16], block_k[48 * 16];
  for (size_t t = 0; t < sizeof transforms / sizeof transforms[0]; t++) {
    Transform fc = *(Transform*)((char*)c + transforms[t].at), fk = *(Transform*)((char*)k + transforms[t].at);
    if (fc == fk) continue;
    ran((char*)k + transforms[t].at);
    Check check;
    start(&check, "%s", transforms[t].name);
    int n = transforms[t].n;
    for (int round = 0; round < 2000; round++) {
      int dense = round % 2;
      memset(block_c, 0, sizeof block_c);
      for (int j = 0; j < (transforms[t].dc ? 1 : n * n); j++)
        if (dense || next() % 5 == 0) block_c[j] = (int16_t)(dense ? between(-32768, 32767) : between(-600, 600));
      memcpy(block_k, block_c, sizeof block_c);
      fill_pixels(dst_c, sizeof dst_c, 255);
      memcpy(dst_k, dst_c, sizeof dst_c);
      fc(dst_c + MARGIN * STRIDE + MARGIN, block_c, STRIDE);
      fk(dst_k + MARGIN * STRIDE + MARGIN, block_k, STRIDE);
      const char* what = dense ? "dense full-range coefficients" : "sparse small coefficients";
      compare(&check, dst_c, dst_k, sizeof dst_c, what);
      compare(&check, block_c, block_k, sizeof block_c, what);
    }
    finish(&check);
  }

  // The loops: 16 luma blocks (4x4 or four 8x8) and 2 x 4 chroma blocks (4:2:0).
  int offsets[48];
  for (int i = 0; i < 48; i++) {
    int at = scan8[i] - scan8[i < 16 ? 0 : i < 32 ? 16 : 32];
    offsets[i] = 4 * (at & 7) + 4 * STRIDE * (at >> 3);
  }
  const struct { const char* name; size_t at; } loops[4] = {
      {"h264_idct_add16", offsetof(H264DSPContext, h264_idct_add16)},
      {"h264_idct_add16intra", offsetof(H264DSPContext, h264_idct_add16intra)},
      {"h264_idct8_add4", offsetof(H264DSPContext, h264_idct8_add4)},
      {"h264_idct_add8", offsetof(H264DSPContext, h264_idct_add8)},  // the chroma planes' loop
  };
  for (int loop = 0; loop < 4; loop++) {
    void* fc = *(void**)((char*)c + loops[loop].at);
    void* fk = *(void**)((char*)k + loops[loop].at);
    if (fc == fk) continue;
    ran((char*)k + loops[loop].at);
    Check check;
    start(&check, "%s", loops[loop].name);
    for (int round = 0; round < 500; round++) {
      uint8_t nnz[15 * 8];
      for (size_t j = 0; j < sizeof nnz; j++) nnz[j] = (uint8_t)(next() % 3 == 0 ? 0 : next() % 3 == 0 ? 1 : between(2, 16));
      memset(block_c, 0, sizeof block_c);
      for (int b = 0; b < 48; b++) {
        int kind = between(0, 3);  // empty, DC only, sparse, dense
        for (int j = 0; j < (loop == 2 ? 64 : 16) && b * 16 + j < 48 * 16; j++)
          if (kind == 1 ? j == 0 : kind == 2 ? next() % 4 == 0 : kind == 3)
            block_c[b * 16 + j] = (int16_t)between(-2000, 2000);
      }
      memcpy(block_k, block_c, sizeof block_c);
      fill_pixels(dst_c, sizeof dst_c, 255);
      memcpy(dst_k, dst_c, sizeof dst_c);
      uint8_t* base_c = dst_c + MARGIN * STRIDE + MARGIN;
      uint8_t* base_k = dst_k + MARGIN * STRIDE + MARGIN;
      if (loop == 3) {
        uint8_t* planes_c[2] = {base_c, base_c + 40};
        uint8_t* planes_k[2] = {base_k, base_k + 40};
        ((void (*)(uint8_t**, const int*, int16_t*, int, const uint8_t*))fc)(planes_c, offsets, block_c, STRIDE, nnz);
        ((void (*)(uint8_t**, const int*, int16_t*, int, const uint8_t*))fk)(planes_k, offsets, block_k, STRIDE, nnz);
      } else {
        ((void (*)(uint8_t*, const int*, int16_t*, int, const uint8_t*))fc)(base_c, offsets, block_c, STRIDE, nnz);
        ((void (*)(uint8_t*, const int*, int16_t*, int, const uint8_t*))fk)(base_k, offsets, block_k, STRIDE, nnz);
      }
      compare(&check, dst_c, dst_k, sizeof dst_c, "pixels");
      compare(&check, block_c, block_k, sizeof block_c, "coefficients left");
    }
    finish(&check);
  }
}

// Angular intra prediction in every mode, luma and chroma (luma's modes 10 and
// 26 below 32x32 also filter their first row or column), from reference rows
// as the decoder hands them: 2n pixels after a shared corner, smooth or noisy
// by turns, so the projection of negative angles and the rounding both show.
static void check_pred_angular(HEVCPredContext* c, HEVCPredContext* k) {
  for (int i = 0; i < 4; i++) {
    if (c->pred_angular[i] == k->pred_angular[i]) continue;
    ran(&k->pred_angular[i]);
    int n = 4 << i;
    Check check;
    start(&check, "pred_angular %dx%d", n, n);
    static uint8_t top_array[2 * 32 + 1], left_array[2 * 32 + 1];
    const uint8_t *top = top_array + 1, *left = left_array + 1;
    for (int round = 0; round < 20; round++) {
      fill_pixels(top_array, 2 * n + 1, round % 3 * 30);
      fill_pixels(left_array, 2 * n + 1, round % 3 * 30);
      left_array[0] = top_array[0];
      for (int mode = 2; mode <= 34; mode++) {
        for (int c_idx = 0; c_idx < 2; c_idx++) {
          fill_pixels(dst_c, sizeof dst_c, 40);
          memcpy(dst_k, dst_c, sizeof dst_c);
          c->pred_angular[i](dst_c + MARGIN * STRIDE + MARGIN, top, left, STRIDE, c_idx, mode);
          k->pred_angular[i](dst_k + MARGIN * STRIDE + MARGIN, top, left, STRIDE, c_idx, mode);
          char what[64];
          snprintf(what, sizeof what, "mode %d c_idx %d round %d", mode, c_idx, round);
          compare(&check, dst_c, dst_k, sizeof dst_c, what);
        }
      }
    }
    finish(&check);
  }
}

// How many entries of the two tables differ: each is a kernel a check must run.
static int differing(const void* a, const void* b, size_t n) {
  const void* const* x = a;
  const void* const* y = b;
  int count = 0;
  for (size_t i = 0; i < n / sizeof(void*); i++) count += x[i] != y[i];
  return count;
}

int main(void) {
  // Each table set up as the core gets it and with FFmpeg's C functions only.
  static HEVCDSPContext c, k, checked;
  static H264QpelContext qc, qk, qchecked;
  static H264ChromaContext cc, ck, cchecked;
  static H264DSPContext dc, dk, dchecked;
  static HEVCPredContext pc, pk, pchecked;
  for (int off = 1; off >= 0; off--) {
    lumo_simd128_off = off;
    ff_hevc_dsp_init(off ? &c : &k, 8);
    ff_h264qpel_init(off ? &qc : &qk, 8);
    ff_h264chroma_init(off ? &cc : &ck, 8);
    ff_h264dsp_init(off ? &dc : &dk, 8, 1);
    ff_hevc_pred_init(off ? &pc : &pk, 8);
  }
  checked = c, qchecked = qc, cchecked = cc, dchecked = dc, pchecked = pc;
  track("H.265", &k, &checked, sizeof k);
  track("H.264 qpel", &qk, &qchecked, sizeof qk);
  track("H.264 chroma", &ck, &cchecked, sizeof ck);
  track("H.264 DSP", &dk, &dchecked, sizeof dk);
  track("H.265 intra prediction", &pk, &pchecked, sizeof pk);

  for (int luma = 0; luma < 2; luma++)
    for (int v = 0; v < 2; v++)
      for (int h = 0; h < 2; h++) check_put16(&c, &k, luma, v, h);
  for (int weighted = 0; weighted < 2; weighted++)
    for (int luma = 0; luma < 2; luma++)
      for (int v = 0; v < 2; v++)
        for (int h = 0; h < 2; h++)
          check_mc(&c, &k, luma, weighted, v, h);
  check_idct(&c, &k);
  check_add_residual(&c, &k);
  check_loop_filters(&c, &k);
  check_pred_angular(&pc, &pk);
  check_h264_qpel(&qc, &qk);
  check_h264_chroma(&cc, &ck);
  check_h264_biweight(&dc, &dk);
  check_h264_loop_filters(&dc, &dk);
  check_h264_idct(&dc, &dk);

  // The SAO filters are not run here: the decoding tests' pictures check them.
  memcpy(checked.sao_band_filter, k.sao_band_filter, sizeof k.sao_band_filter);
  memcpy(checked.sao_edge_filter, k.sao_edge_filter, sizeof k.sao_edge_filter);
  for (int i = 0; i < table_count; i++) {
    int unchecked = differing(tables[i].checked, tables[i].kernels, tables[i].size);
    if (unchecked) {
      printf("%d %s table entries are kernels no check runs\n", unchecked, tables[i].name);
      failures++;
    }
  }
  if (failures) return 1;
  printf("all %d kernels match\n", kernels);
  return 0;
}
