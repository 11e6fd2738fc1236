/*
 * hevc_h_/v_loop_filter_luma and _chroma (8-bit): HEVC's deblocking filter,
 * eight pixels along the edge per call in two segments of four, each with
 * its own tc, its own decisions and its own no_p / no_q. Pixels are 16-bit
 * lanes, one per line across the edge; for vertical edges the 8 x 8 block
 * around the edge is transposed into columns and back. Each lane computes
 * the strong and the weak filter and keeps what FFmpeg's C code would: the
 * decisions read lines 0 and 3 of a segment, so they are broadcast to its
 * four lanes. Every sum fits 16 bits; results are clipped to 0-255 as the
 * lanes are narrowed back to bytes, where the C code clips.
 */
#include <wasm_simd128.h>

#include "simd128.h"

static inline v128_t absdiff(v128_t a, v128_t b) { return wasm_i16x8_abs(wasm_i16x8_sub(a, b)); }
static inline v128_t clamp(v128_t v, v128_t limit) { return wasm_i16x8_max(wasm_i16x8_min(v, limit), wasm_i16x8_neg(limit)); }
static inline v128_t line0(v128_t v) { return wasm_i16x8_shuffle(v, v, 0, 0, 0, 0, 4, 4, 4, 4); }
static inline v128_t line3(v128_t v) { return wasm_i16x8_shuffle(v, v, 3, 3, 3, 3, 7, 7, 7, 7); }
static inline v128_t segments(int a, int b) { return wasm_i16x8_make(a, a, a, a, b, b, b, b); }

/* Lanes of segments whose side may change: all of them unless the flag is set. */
static inline v128_t allowed(const uint8_t *no)
{
    return segments(no[0] ? 0 : -1, no[1] ? 0 : -1);
}

/* One side of the edge: x0 .. x3 its pixels from the edge out (p0 .. p3 or
 * q0 .. q3), y0 and y1 the other side's nearest two. out[0..2] = x2 x1 x0
 * filtered strongly (moved by at most 2 tc) where `strong`, weakly where
 * `weak` (`delta`: the step toward this side; x1 only where `weak_x1`), and
 * left alone elsewhere. The two sides' formulas are each other's mirror. */
static inline void filter_side(v128_t x3, v128_t x2, v128_t x1, v128_t x0, v128_t y0, v128_t y1, v128_t tc,
                               v128_t delta, v128_t strong, v128_t weak, v128_t weak_x1, v128_t out[3])
{
    const v128_t four = wasm_i16x8_splat(4), two = wasm_i16x8_splat(2);
    v128_t tc2 = wasm_i16x8_shl(tc, 1);
    v128_t xy0 = wasm_i16x8_add(x0, y0);
    v128_t s0 = wasm_i16x8_add(x0, clamp(wasm_i16x8_sub(wasm_i16x8_shr(wasm_i16x8_add(
        wasm_i16x8_add(x2, wasm_i16x8_shl(wasm_i16x8_add(x1, xy0), 1)), wasm_i16x8_add(y1, four)), 3), x0), tc2));
    v128_t s1 = wasm_i16x8_add(x1, clamp(wasm_i16x8_sub(wasm_i16x8_shr(wasm_i16x8_add(
        wasm_i16x8_add(x2, x1), wasm_i16x8_add(xy0, two)), 2), x1), tc2));
    v128_t s2 = wasm_i16x8_add(x2, clamp(wasm_i16x8_sub(wasm_i16x8_shr(wasm_i16x8_add(
        wasm_i16x8_add(wasm_i16x8_shl(x3, 1), wasm_i16x8_mul(x2, wasm_i16x8_splat(3))),
        wasm_i16x8_add(wasm_i16x8_add(x1, xy0), four)), 3), x2), tc2));
    v128_t w1 = wasm_i16x8_add(x1, clamp(wasm_i16x8_shr(wasm_i16x8_add(
        wasm_i16x8_sub(wasm_u16x8_avgr(x2, x0), x1), delta), 1), wasm_i16x8_shr(tc, 1)));
    out[0] = wasm_v128_bitselect(s2, x2, strong);
    out[1] = wasm_v128_bitselect(s1, wasm_v128_bitselect(w1, x1, weak_x1), strong);
    out[2] = wasm_v128_bitselect(s0, wasm_v128_bitselect(wasm_i16x8_add(x0, delta), x0, weak), strong);
}

/* c[0..7] = p3 p2 p1 p0 q0 q1 q2 q3; p2 .. q2 are updated. Returns 0 when
 * no line is filtered, and then c is left as it was. */
static inline int filter_luma(v128_t *c, int beta, const int32_t *tc_in, const uint8_t *no_p, const uint8_t *no_q)
{
    const v128_t p3 = c[0], p2 = c[1], p1 = c[2], p0 = c[3], q0 = c[4], q1 = c[5], q2 = c[6], q3 = c[7];
    v128_t dp = wasm_i16x8_abs(wasm_i16x8_add(wasm_i16x8_sub(p2, wasm_i16x8_shl(p1, 1)), p0));
    v128_t dq = wasm_i16x8_abs(wasm_i16x8_add(wasm_i16x8_sub(q2, wasm_i16x8_shl(q1, 1)), q0));
    v128_t dp0 = line0(dp), dp3 = line3(dp), dq0 = line0(dq), dq3 = line3(dq);
    v128_t d0 = wasm_i16x8_add(dp0, dq0), d3 = wasm_i16x8_add(dp3, dq3);
    v128_t on = wasm_i16x8_lt(wasm_i16x8_add(d0, d3), wasm_i16x8_splat(beta));
    if (!wasm_v128_any_true(on))
        return 0;

    const v128_t tc = segments(tc_in[0], tc_in[1]);
    v128_t tc25 = wasm_i16x8_shr(wasm_i16x8_add(wasm_i16x8_mul(tc, wasm_i16x8_splat(5)), wasm_i16x8_splat(1)), 1);
    v128_t flat = wasm_v128_and(
        wasm_i16x8_lt(wasm_i16x8_add(absdiff(p3, p0), absdiff(q3, q0)), wasm_i16x8_splat(beta >> 3)),
        wasm_i16x8_lt(absdiff(p0, q0), tc25));
    v128_t beta_2 = wasm_i16x8_splat(beta >> 2);
    v128_t strong = wasm_v128_and(wasm_v128_and(line0(flat), line3(flat)),
                                  wasm_v128_and(wasm_i16x8_lt(wasm_i16x8_shl(d0, 1), beta_2),
                                                wasm_i16x8_lt(wasm_i16x8_shl(d3, 1), beta_2)));
    v128_t side = wasm_i16x8_splat((beta + (beta >> 1)) >> 3);
    v128_t nd_p = wasm_i16x8_lt(wasm_i16x8_add(dp0, dp3), side);
    v128_t nd_q = wasm_i16x8_lt(wasm_i16x8_add(dq0, dq3), side);

    /* weak: the lines whose step across the edge is below 10 tc */
    v128_t delta = wasm_i16x8_shr(wasm_i16x8_add(wasm_i16x8_sub(
        wasm_i16x8_mul(wasm_i16x8_sub(q0, p0), wasm_i16x8_splat(9)),
        wasm_i16x8_mul(wasm_i16x8_sub(q1, p1), wasm_i16x8_splat(3))), wasm_i16x8_splat(8)), 4);
    v128_t weak = wasm_v128_andnot(wasm_i16x8_lt(wasm_i16x8_abs(delta), wasm_i16x8_mul(tc, wasm_i16x8_splat(10))), strong);
    delta = clamp(delta, tc);

    v128_t pm = wasm_v128_and(on, allowed(no_p)), qm = wasm_v128_and(on, allowed(no_q));
    v128_t pw = wasm_v128_and(pm, weak), qw = wasm_v128_and(qm, weak);
    filter_side(p3, p2, p1, p0, q0, q1, tc, delta, wasm_v128_and(pm, strong), pw, wasm_v128_and(pw, nd_p), c + 1);
    v128_t q[3];  /* q2 q1 q0: the side's own order, the reverse of c's */
    filter_side(q3, q2, q1, q0, p0, p1, tc, wasm_i16x8_neg(delta), wasm_v128_and(qm, strong), qw,
                wasm_v128_and(qw, nd_q), q);
    c[4] = q[2];
    c[5] = q[1];
    c[6] = q[0];
    return 1;
}

/* A horizontal edge: rows -4 .. 3 around it, eight columns. */
static void h_loop_filter_luma(uint8_t *pix, ptrdiff_t stride, int beta, const int32_t *tc,
                               const uint8_t *no_p, const uint8_t *no_q)
{
    v128_t c[8];
    for (int r = 0; r < 8; r++)
        c[r] = wasm_u16x8_extend_low_u8x16(wasm_v128_load64_zero(pix + (r - 4) * stride));
    if (!filter_luma(c, beta, tc, no_p, no_q))
        return;
    for (int r = 1; r < 7; r++)
        wasm_v128_store64_lane(pix + (r - 4) * stride, wasm_u8x16_narrow_i16x8(c[r], c[r]), 0);
}

/* Columns, two to a vector as the transpose gives them, to 16-bit lanes and back. */
static inline void widen_columns(const v128_t pairs[4], v128_t c[8])
{
    for (int k = 0; k < 4; k++) {
        c[2 * k] = wasm_u16x8_extend_low_u8x16(pairs[k]);
        c[2 * k + 1] = wasm_u16x8_extend_high_u8x16(pairs[k]);
    }
}

static inline void store_columns(uint8_t *pix, ptrdiff_t stride, const v128_t c[8])
{
    v128_t columns[8], rows[4];
    for (int k = 0; k < 8; k++)
        columns[k] = wasm_u8x16_narrow_i16x8(c[k], c[k]);
    lumo_transpose8x8_u8(columns, rows);
    lumo_store_row_pairs8x8_u8(pix, stride, rows);
}

/* A vertical edge: eight rows, columns -4 .. 3 around it. */
static void v_loop_filter_luma(uint8_t *pix, ptrdiff_t stride, int beta, const int32_t *tc,
                               const uint8_t *no_p, const uint8_t *no_q)
{
    v128_t pairs[4], c[8];
    lumo_load_transposed8x8_u8(pix - 4, stride, pairs);
    widen_columns(pairs, c);
    if (filter_luma(c, beta, tc, no_p, no_q))
        store_columns(pix - 4, stride, c);
}

/* c[0..3] = p1 p0 q0 q1; p0 and q0 are updated. */
static inline void filter_chroma(v128_t *c, const int32_t *tc_in, const uint8_t *no_p, const uint8_t *no_q)
{
    const v128_t tc = segments(tc_in[0], tc_in[1]);
    v128_t on = wasm_i16x8_gt(tc, wasm_i16x8_splat(0));
    v128_t delta = wasm_i16x8_add(wasm_i16x8_shl(wasm_i16x8_sub(c[2], c[1]), 2), wasm_i16x8_sub(c[0], c[3]));
    delta = clamp(wasm_i16x8_shr(wasm_i16x8_add(delta, wasm_i16x8_splat(4)), 3), tc);
    c[1] = wasm_v128_bitselect(wasm_i16x8_add(c[1], delta), c[1], wasm_v128_and(on, allowed(no_p)));
    c[2] = wasm_v128_bitselect(wasm_i16x8_sub(c[2], delta), c[2], wasm_v128_and(on, allowed(no_q)));
}

static void h_loop_filter_chroma(uint8_t *pix, ptrdiff_t stride, const int32_t *tc,
                                 const uint8_t *no_p, const uint8_t *no_q)
{
    if (tc[0] <= 0 && tc[1] <= 0)
        return;
    v128_t c[4];
    for (int r = 0; r < 4; r++)
        c[r] = wasm_u16x8_extend_low_u8x16(wasm_v128_load64_zero(pix + (r - 2) * stride));
    filter_chroma(c, tc, no_p, no_q);
    v128_t out = wasm_u8x16_narrow_i16x8(c[1], c[2]);
    wasm_v128_store64_lane(pix - stride, out, 0);
    wasm_v128_store64_lane(pix, out, 1);
}

static void v_loop_filter_chroma(uint8_t *pix, ptrdiff_t stride, const int32_t *tc,
                                 const uint8_t *no_p, const uint8_t *no_q)
{
    if (tc[0] <= 0 && tc[1] <= 0)
        return;
    v128_t pairs[4], c[8];
    lumo_load_transposed8x8_u8(pix - 4, stride, pairs);
    widen_columns(pairs, c);
    filter_chroma(c + 2, tc, no_p, no_q);
    store_columns(pix - 4, stride, c);
}

void lumo_set_hevc_loop_filter_simd128(HEVCDSPContext *c)
{
    c->hevc_h_loop_filter_luma = h_loop_filter_luma;
    c->hevc_v_loop_filter_luma = v_loop_filter_luma;
    c->hevc_h_loop_filter_chroma = h_loop_filter_chroma;
    c->hevc_v_loop_filter_chroma = v_loop_filter_chroma;
}
