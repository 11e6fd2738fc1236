/*
 * HEVC's fractional-pel motion compensation (8-bit), the eight-tap luma
 * filter and the four-tap chroma filter in their h, v and hv forms:
 * put_hevc_qpel / put_hevc_epel (16-bit results, the first half of a
 * bi-prediction), put_hevc_qpel_uni / put_hevc_epel_uni (pixels from one
 * reference, every P picture a camera sends), their weighted _uni_w forms,
 * and the whole-pel put_hevc_pel_pixels and put_hevc_pel_uni_pixels.
 *
 * Eight output pixels at a time. A pass over bytes sums in 16-bit lanes,
 * which is exact: the largest sum, 88 * 255, and the smallest, -22 * 255,
 * fit. The second pass of hv runs over those 16-bit sums and needs 32 bits:
 * two taps per lane with i32x4.dot_i16x8_s. Every rounding and shift is the
 * C code's, in its order, so the results are FFmpeg's. Rows write exactly
 * `width` pixels; reads may go a few bytes past the C code's, which
 * WebAssembly allows within its memory and which land in lanes not stored.
 */
#include <wasm_simd128.h>

#include "simd128.h"

enum { H, V, HV };

/* The horizontal filter of eight pixels: src points at lane 0's first tap. */
static inline __attribute__((always_inline)) v128_t filter_h(const uint8_t *src, const int8_t *f, int taps)
{
    v128_t s = wasm_v128_load(src);
    v128_t lo = wasm_u16x8_extend_low_u8x16(s), hi = wasm_u16x8_extend_high_u8x16(s);
    v128_t sum = wasm_i16x8_mul(lo, wasm_i16x8_splat(f[0]));
    sum = wasm_i16x8_add(sum, wasm_i16x8_mul(LUMO_TAP16(lo, hi, 1), wasm_i16x8_splat(f[1])));
    sum = wasm_i16x8_add(sum, wasm_i16x8_mul(LUMO_TAP16(lo, hi, 2), wasm_i16x8_splat(f[2])));
    sum = wasm_i16x8_add(sum, wasm_i16x8_mul(LUMO_TAP16(lo, hi, 3), wasm_i16x8_splat(f[3])));
    if (taps == 8) {
        sum = wasm_i16x8_add(sum, wasm_i16x8_mul(LUMO_TAP16(lo, hi, 4), wasm_i16x8_splat(f[4])));
        sum = wasm_i16x8_add(sum, wasm_i16x8_mul(LUMO_TAP16(lo, hi, 5), wasm_i16x8_splat(f[5])));
        sum = wasm_i16x8_add(sum, wasm_i16x8_mul(LUMO_TAP16(lo, hi, 6), wasm_i16x8_splat(f[6])));
        sum = wasm_i16x8_add(sum, wasm_i16x8_mul(LUMO_TAP16(lo, hi, 7), wasm_i16x8_splat(f[7])));
    }
    return sum;
}

/* The first `n` bytes of `v` (n = 2, 4, 6 or 8) to dst. */
static inline void store_bytes(uint8_t *dst, v128_t v, int n)
{
    if (n == 8) {
        wasm_v128_store64_lane(dst, v, 0);
        return;
    }
    if (n >= 4)
        wasm_v128_store32_lane(dst, v, 0);
    if (n == 6)
        wasm_v128_store16_lane(dst + 4, v, 2);
    else if (n == 2)
        wasm_v128_store16_lane(dst, v, 0);
}

/* The first `n` 16-bit lanes of `v` (n = 2, 4, 6 or 8) to dst. */
static inline void store_words(int16_t *dst, v128_t v, int n)
{
    if (n == 8) {
        wasm_v128_store(dst, v);
        return;
    }
    if (n >= 4)
        wasm_v128_store64_lane(dst, v, 0);
    if (n == 6)
        wasm_v128_store32_lane(dst + 4, v, 2);
    else if (n == 2)
        wasm_v128_store32_lane(dst, v, 0);
}

/* What is written: pixels (plain or weighted) or the 16-bit values themselves. */
enum { PIXELS, WEIGHTED, WORDS };
typedef struct {
    int kind;
    v128_t wx, offset, ox;  /* 32-bit lanes */
    int shift;
} Output;

static inline __attribute__((always_inline)) v128_t finish32(v128_t lo, v128_t hi, const Output *o)
{
    /* lo, hi: the filter values in 32-bit lanes */
    if (o->kind == WEIGHTED) {
        lo = wasm_i32x4_add(wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_mul(lo, o->wx), o->offset), lumo_shift(o->shift)), o->ox);
        hi = wasm_i32x4_add(wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_mul(hi, o->wx), o->offset), lumo_shift(o->shift)), o->ox);
    } else {
        const v128_t round = wasm_i32x4_splat(32);
        lo = wasm_i32x4_shr(wasm_i32x4_add(lo, round), 6);
        hi = wasm_i32x4_shr(wasm_i32x4_add(hi, round), 6);
    }
    v128_t words = wasm_i16x8_narrow_i32x4(lo, hi);
    return wasm_u8x16_narrow_i16x8(words, words);
}

static inline __attribute__((always_inline)) v128_t finish16(v128_t v, const Output *o)
{
    if (o->kind == WEIGHTED)
        return finish32(wasm_i32x4_extend_low_i16x8(v), wasm_i32x4_extend_high_i16x8(v), o);
    /* (v + 32) >> 6 stays within 16 bits for every sum the filters make */
    v = wasm_i16x8_shr(wasm_i16x8_add(v, wasm_i16x8_splat(32)), 6);
    return wasm_u8x16_narrow_i16x8(v, v);
}

/* Eight 16-bit filter values to row y of the output, at column x. */
static inline __attribute__((always_inline))
void put16(void *dst, ptrdiff_t dst_stride, int y, int x, v128_t v, int n, const Output *o)
{
    if (o->kind == WORDS)
        store_words((int16_t *)dst + y * MAX_PB_SIZE + x, v, n);
    else
        store_bytes((uint8_t *)dst + y * dst_stride + x, finish16(v, o), n);
}

static inline __attribute__((always_inline))
void mc(void *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height,
        const int8_t *hf, const int8_t *vf, int width, int taps, int form, const Output *o)
{
    const int before = taps / 2 - 1;
    if (form == H) {
        src -= before;
        for (int y = 0; y < height; y++, src += src_stride)
            for (int x = 0; x < width; x += 8)
                put16(dst, dst_stride, y, x, filter_h(src + x, hf, taps), width - x < 8 ? width - x : 8, o);
        return;
    }
    if (form == V) {
        v128_t c[8];
        for (int t = 0; t < taps; t++)
            c[t] = wasm_i16x8_splat(vf[t]);
        /* Each row's taps are loaded afresh: a window of rows shifted along
         * became a memmove call per row, which cost more than the loads. */
        for (int x = 0; x < width; x += 8) {
            const uint8_t *s = src + x - before * src_stride;
            int n = width - x < 8 ? width - x : 8;
            for (int y = 0; y < height; y++, s += src_stride) {
                v128_t sum = wasm_i16x8_mul(lumo_load8_u16(s), c[0]);
                for (int t = 1; t < taps; t++)
                    sum = wasm_i16x8_add(sum, wasm_i16x8_mul(lumo_load8_u16(s + t * src_stride), c[t]));
                put16(dst, dst_stride, y, x, sum, n, o);
            }
        }
        return;
    }
    /* hv: the horizontal pass into 16-bit rows, then the vertical pass in 32 bits */
    int16_t tmp[(MAX_PB_SIZE + 7) * MAX_PB_SIZE] __attribute__((aligned(16)));
    const int rows = height + taps - 1;
    src -= before * src_stride + before;
    for (int y = 0; y < rows; y++, src += src_stride)
        for (int x = 0; x < width; x += 8)
            wasm_v128_store(tmp + y * MAX_PB_SIZE + x, filter_h(src + x, hf, taps));
    v128_t pair[4];
    for (int t = 0; t < taps; t += 2)
        pair[t / 2] = wasm_i32x4_splat((int32_t)((uint32_t)(uint16_t)vf[t] | (uint32_t)(uint16_t)vf[t + 1] << 16));
    for (int y = 0; y < height; y++) {
        const int16_t *t0 = tmp + y * MAX_PB_SIZE;
        for (int x = 0; x < width; x += 8) {
            v128_t lo = wasm_i32x4_splat(0), hi = wasm_i32x4_splat(0);
            for (int t = 0; t < taps; t += 2) {
                v128_t a = wasm_v128_load(t0 + t * MAX_PB_SIZE + x), b = wasm_v128_load(t0 + (t + 1) * MAX_PB_SIZE + x);
                lo = wasm_i32x4_add(lo, wasm_i32x4_dot_i16x8(wasm_i16x8_shuffle(a, b, 0, 8, 1, 9, 2, 10, 3, 11), pair[t / 2]));
                hi = wasm_i32x4_add(hi, wasm_i32x4_dot_i16x8(wasm_i16x8_shuffle(a, b, 4, 12, 5, 13, 6, 14, 7, 15), pair[t / 2]));
            }
            lo = wasm_i32x4_shr(lo, 6);
            hi = wasm_i32x4_shr(hi, 6);
            int n = width - x < 8 ? width - x : 8;
            if (o->kind == WORDS)  /* kept to 16 bits as the C code's int16_t does: the low half */
                store_words((int16_t *)dst + y * MAX_PB_SIZE + x, wasm_i16x8_shuffle(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14), n);
            else
                store_bytes((uint8_t *)dst + y * dst_stride + x, finish32(lo, hi, o), n);
        }
    }
}

static inline Output plain(void)
{
    return (Output){ PIXELS };
}

static inline Output words(void)
{
    return (Output){ WORDS };
}

static inline Output weighted(int denom, int wx, int ox)
{
    int shift = denom + 6;
    return (Output){ WEIGHTED, wasm_i32x4_splat(wx), wasm_i32x4_splat(1 << (shift - 1)), wasm_i32x4_splat(ox), shift };
}

/* Whole-pel positions to 16 bits: each pixel times 64. */
static void pel_pixels(int16_t *dst, const uint8_t *src, ptrdiff_t src_stride, int height,
                       intptr_t mx, intptr_t my, int width)
{
    (void)mx;
    (void)my;
    for (int y = 0; y < height; y++, src += src_stride, dst += MAX_PB_SIZE)
        for (int x = 0; x < width; x += 8)
            store_words(dst + x, wasm_i16x8_shl(lumo_load8_u16(src + x), 6), width - x < 8 ? width - x : 8);
}

/* Whole-pel positions: a copy (rows of 2 to 64 bytes, always even). */
static void pel_uni_pixels(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                           int height, intptr_t mx, intptr_t my, int width)
{
    (void)mx;
    (void)my;
    lumo_copy_rows(dst, dst_stride, src, src_stride, height, width);
}

/* One filter in one form (H, V or HV) as FFmpeg's three tables take it:
 * 16-bit values, pixels, and weighted pixels. */
#define FORM(name, table, taps, form, suffix)                                                              \
static void name##_##suffix(int16_t *dst, const uint8_t *src, ptrdiff_t src_stride, int height,            \
                            intptr_t mx, intptr_t my, int width)                                          \
{                                                                                                         \
    Output o = words();                                                                                   \
    mc(dst, 0, src, src_stride, height, table[mx], table[my], width, taps, form, &o);                     \
}                                                                                                         \
static void name##_uni_##suffix(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,                    \
                                ptrdiff_t src_stride, int height, intptr_t mx, intptr_t my, int width)    \
{                                                                                                         \
    Output o = plain();                                                                                   \
    mc(dst, dst_stride, src, src_stride, height, table[mx], table[my], width, taps, form, &o);            \
}                                                                                                         \
static void name##_uni_w_##suffix(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,                  \
                                  ptrdiff_t src_stride, int height, int denom, int wx, int ox,            \
                                  intptr_t mx, intptr_t my, int width)                                    \
{                                                                                                         \
    Output o = weighted(denom, wx, ox);                                                                   \
    mc(dst, dst_stride, src, src_stride, height, table[mx], table[my], width, taps, form, &o);            \
}

#define FILTERS(name, table, taps)   \
    FORM(name, table, taps, H, h)    \
    FORM(name, table, taps, V, v)    \
    FORM(name, table, taps, HV, hv)

FILTERS(qpel, ff_hevc_qpel_filters, 8)
FILTERS(epel, ff_hevc_epel_filters, 4)

void lumo_set_hevc_qpel_epel_simd128(HEVCDSPContext *c)
{
    for (int size = 0; size < 10; size++) {
        c->put_hevc_qpel[size][0][0] = pel_pixels;
        c->put_hevc_epel[size][0][0] = pel_pixels;
        c->put_hevc_qpel[size][0][1] = qpel_h;
        c->put_hevc_qpel[size][1][0] = qpel_v;
        c->put_hevc_qpel[size][1][1] = qpel_hv;
        c->put_hevc_epel[size][0][1] = epel_h;
        c->put_hevc_epel[size][1][0] = epel_v;
        c->put_hevc_epel[size][1][1] = epel_hv;
        c->put_hevc_qpel_uni[size][0][0] = pel_uni_pixels;
        c->put_hevc_epel_uni[size][0][0] = pel_uni_pixels;
        c->put_hevc_qpel_uni[size][0][1] = qpel_uni_h;
        c->put_hevc_qpel_uni[size][1][0] = qpel_uni_v;
        c->put_hevc_qpel_uni[size][1][1] = qpel_uni_hv;
        c->put_hevc_qpel_uni_w[size][0][1] = qpel_uni_w_h;
        c->put_hevc_qpel_uni_w[size][1][0] = qpel_uni_w_v;
        c->put_hevc_qpel_uni_w[size][1][1] = qpel_uni_w_hv;
        c->put_hevc_epel_uni[size][0][1] = epel_uni_h;
        c->put_hevc_epel_uni[size][1][0] = epel_uni_v;
        c->put_hevc_epel_uni[size][1][1] = epel_uni_hv;
        c->put_hevc_epel_uni_w[size][0][1] = epel_uni_w_h;
        c->put_hevc_epel_uni_w[size][1][0] = epel_uni_w_v;
        c->put_hevc_epel_uni_w[size][1][1] = epel_uni_w_hv;
    }
}
