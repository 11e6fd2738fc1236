/*
 * h264_v_/h_loop_filter_luma and _chroma (8-bit, not intra): the in-loop
 * deblocking filter for edges with a boundary strength below 4. Pixels are
 * filtered as 16-bit lanes, eight across the edge at a time; for vertical
 * edges the rows are transposed into columns and back. Every lane computes
 * what FFmpeg's C code computes for its pixel, and lanes the C code leaves
 * alone (tc0 below 0, or a step across the edge too large) keep their value.
 */
#include <wasm_simd128.h>

#include "simd128.h"

static inline v128_t absdiff(v128_t a, v128_t b) { return wasm_i16x8_abs(wasm_i16x8_sub(a, b)); }
static inline v128_t clamp(v128_t v, v128_t limit) { return wasm_i16x8_max(wasm_i16x8_min(v, limit), wasm_i16x8_neg(limit)); }
static inline v128_t wide_low(v128_t bytes) { return wasm_u16x8_extend_low_u8x16(bytes); }
static inline v128_t wide_high(v128_t bytes) { return wasm_u16x8_extend_high_u8x16(bytes); }

/* The step across the edge: the value both sides move by. */
static inline v128_t edge_delta(v128_t p1, v128_t p0, v128_t q0, v128_t q1, v128_t tc)
{
    v128_t d = wasm_i16x8_add(wasm_i16x8_add(wasm_i16x8_shl(wasm_i16x8_sub(q0, p0), 2), wasm_i16x8_sub(p1, q1)),
                              wasm_i16x8_splat(4));
    return clamp(wasm_i16x8_shr(d, 3), tc);
}

/* Whether the edge is filtered at each lane: a real edge, not a picture edge. */
static inline v128_t edge_on(v128_t p1, v128_t p0, v128_t q0, v128_t q1, int alpha, int beta)
{
    return wasm_v128_and(wasm_i16x8_lt(absdiff(p0, q0), wasm_i16x8_splat(alpha)),
                         wasm_v128_and(wasm_i16x8_lt(absdiff(p1, p0), wasm_i16x8_splat(beta)),
                                       wasm_i16x8_lt(absdiff(q1, q0), wasm_i16x8_splat(beta))));
}

/* Luma, eight lanes: c[0..5] = p2 p1 p0 q0 q1 q2 (16-bit); p1 p0 q0 q1 are updated. */
static inline void filter_luma(v128_t *c, int alpha, int beta, v128_t tc0)
{
    const v128_t p2 = c[0], p1 = c[1], p0 = c[2], q0 = c[3], q1 = c[4], q2 = c[5];
    const v128_t b = wasm_i16x8_splat(beta);
    v128_t on = wasm_v128_and(edge_on(p1, p0, q0, q1, alpha, beta), wasm_i16x8_ge(tc0, wasm_i16x8_splat(0)));
    v128_t ap = wasm_v128_and(on, wasm_i16x8_lt(absdiff(p2, p0), b));
    v128_t aq = wasm_v128_and(on, wasm_i16x8_lt(absdiff(q2, q0), b));
    v128_t average = wasm_u16x8_avgr(p0, q0);
    v128_t p1f = wasm_i16x8_add(p1, clamp(wasm_i16x8_sub(wasm_u16x8_shr(wasm_i16x8_add(p2, average), 1), p1), tc0));
    v128_t q1f = wasm_i16x8_add(q1, clamp(wasm_i16x8_sub(wasm_u16x8_shr(wasm_i16x8_add(q2, average), 1), q1), tc0));
    v128_t tc = wasm_i16x8_sub(wasm_i16x8_sub(tc0, ap), aq);  /* masks are -1: one more for each side */
    v128_t delta = edge_delta(p1, p0, q0, q1, tc);
    c[1] = wasm_v128_bitselect(p1f, p1, ap);
    c[2] = wasm_v128_bitselect(wasm_i16x8_add(p0, delta), p0, on);
    c[3] = wasm_v128_bitselect(wasm_i16x8_sub(q0, delta), q0, on);
    c[4] = wasm_v128_bitselect(q1f, q1, aq);
}

/* Chroma, eight lanes: c[0..3] = p1 p0 q0 q1 (16-bit); p0 and q0 are updated. */
static inline void filter_chroma(v128_t *c, int alpha, int beta, v128_t tc)
{
    v128_t on = wasm_v128_and(edge_on(c[0], c[1], c[2], c[3], alpha, beta), wasm_i16x8_gt(tc, wasm_i16x8_splat(0)));
    v128_t delta = edge_delta(c[0], c[1], c[2], c[3], tc);
    c[1] = wasm_v128_bitselect(wasm_i16x8_add(c[1], delta), c[1], on);
    c[2] = wasm_v128_bitselect(wasm_i16x8_sub(c[2], delta), c[2], on);
}

/* tc0 of lanes in groups of `per` lanes, starting at group `first`. */
static inline v128_t tc_lanes(const int8_t *tc0, int first, int per)
{
    int16_t t[8];
    for (int i = 0; i < 8; i++)
        t[i] = tc0[first + i / per];
    return wasm_v128_load(t);
}

/* A horizontal edge: 16 columns, the rows above and below it. */
static void v_loop_filter_luma(uint8_t *pix, ptrdiff_t stride, int alpha, int beta, int8_t *tc0)
{
    v128_t rows[6];
    for (int r = 0; r < 6; r++)
        rows[r] = wasm_v128_load(pix + (r - 3) * stride);
    v128_t low[6], high[6];
    for (int r = 0; r < 6; r++) {
        low[r] = wide_low(rows[r]);
        high[r] = wide_high(rows[r]);
    }
    filter_luma(low, alpha, beta, tc_lanes(tc0, 0, 4));
    filter_luma(high, alpha, beta, tc_lanes(tc0, 2, 4));
    for (int r = 1; r < 5; r++)
        wasm_v128_store(pix + (r - 3) * stride, wasm_u8x16_narrow_i16x8(low[r], high[r]));
}

/* A vertical edge: 16 rows, eight at a time, three columns each side. */
static void h_loop_filter_luma(uint8_t *pix, ptrdiff_t stride, int alpha, int beta, int8_t *tc0)
{
    for (int half = 0; half < 2; half++, pix += 8 * stride) {
        v128_t cols[4];
        lumo_load_transposed8x8_u8(pix - 4, stride, cols);
        v128_t c[6] = { wide_high(cols[0]), wide_low(cols[1]), wide_high(cols[1]),
                        wide_low(cols[2]), wide_high(cols[2]), wide_low(cols[3]) };
        filter_luma(c, alpha, beta, tc_lanes(tc0, 2 * half, 4));
        v128_t p = wasm_u8x16_narrow_i16x8(c[1], c[2]), q = wasm_u8x16_narrow_i16x8(c[3], c[4]);
        v128_t rows03 = wasm_i8x16_shuffle(p, q, 0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
        v128_t rows47 = wasm_i8x16_shuffle(p, q, 4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31);
        wasm_v128_store32_lane(pix - 2 + 0 * stride, rows03, 0);
        wasm_v128_store32_lane(pix - 2 + 1 * stride, rows03, 1);
        wasm_v128_store32_lane(pix - 2 + 2 * stride, rows03, 2);
        wasm_v128_store32_lane(pix - 2 + 3 * stride, rows03, 3);
        wasm_v128_store32_lane(pix - 2 + 4 * stride, rows47, 0);
        wasm_v128_store32_lane(pix - 2 + 5 * stride, rows47, 1);
        wasm_v128_store32_lane(pix - 2 + 6 * stride, rows47, 2);
        wasm_v128_store32_lane(pix - 2 + 7 * stride, rows47, 3);
    }
}

/* A horizontal chroma edge: eight columns, two rows each side. */
static void v_loop_filter_chroma(uint8_t *pix, ptrdiff_t stride, int alpha, int beta, int8_t *tc0)
{
    v128_t c[4];
    for (int r = 0; r < 4; r++)
        c[r] = wide_low(wasm_v128_load64_zero(pix + (r - 2) * stride));
    filter_chroma(c, alpha, beta, tc_lanes(tc0, 0, 2));
    v128_t out = wasm_u8x16_narrow_i16x8(c[1], c[2]);
    wasm_v128_store64_lane(pix - stride, out, 0);
    wasm_v128_store64_lane(pix, out, 1);
}

/* A vertical chroma edge (4:2:0): eight rows of p1 p0 q0 q1. */
static void h_loop_filter_chroma(uint8_t *pix, ptrdiff_t stride, int alpha, int beta, int8_t *tc0)
{
    const uint8_t *row = pix - 2;
    v128_t top = wasm_v128_load32_zero(row), bottom = wasm_v128_load32_zero(row + 4 * stride);
    top = wasm_v128_load32_lane(row + 1 * stride, top, 1);
    top = wasm_v128_load32_lane(row + 2 * stride, top, 2);
    top = wasm_v128_load32_lane(row + 3 * stride, top, 3);
    bottom = wasm_v128_load32_lane(row + 5 * stride, bottom, 1);
    bottom = wasm_v128_load32_lane(row + 6 * stride, bottom, 2);
    bottom = wasm_v128_load32_lane(row + 7 * stride, bottom, 3);
    /* columns: p1 and p0 in one vector, q0 and q1 in the other */
    v128_t p = wasm_i8x16_shuffle(top, bottom, 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    v128_t q = wasm_i8x16_shuffle(top, bottom, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    v128_t c[4] = { wide_low(p), wide_high(p), wide_low(q), wide_high(q) };
    filter_chroma(c, alpha, beta, tc_lanes(tc0, 0, 2));
    p = wasm_u8x16_narrow_i16x8(c[0], c[1]);
    q = wasm_u8x16_narrow_i16x8(c[2], c[3]);
    v128_t rows03 = wasm_i8x16_shuffle(p, q, 0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
    v128_t rows47 = wasm_i8x16_shuffle(p, q, 4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31);
    for (int i = 0; i < 4; i++) {
        wasm_v128_store32_lane(pix - 2 + i * stride, rows03, 0);
        rows03 = wasm_i32x4_shuffle(rows03, rows03, 1, 2, 3, 0);
        wasm_v128_store32_lane(pix - 2 + (4 + i) * stride, rows47, 0);
        rows47 = wasm_i32x4_shuffle(rows47, rows47, 1, 2, 3, 0);
    }
}

void lumo_set_h264_loop_filter_simd128(H264DSPContext *c, int chroma_format_idc)
{
    c->h264_v_loop_filter_luma = v_loop_filter_luma;
    c->h264_h_loop_filter_luma = h_loop_filter_luma;
    c->h264_v_loop_filter_chroma = v_loop_filter_chroma;
    if (chroma_format_idc <= 1)
        c->h264_h_loop_filter_chroma = h_loop_filter_chroma;
}
