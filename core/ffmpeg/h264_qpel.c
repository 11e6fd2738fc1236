/*
 * H.264 luma motion compensation (8-bit), every quarter-pel position of the
 * 16x16, 8x8 and 4x4 blocks, put and avg: put_/avg_h264_qpel{16,8,4}_mcXY.
 *
 * Each position is FFmpeg's: one or two of the whole-pel block, the
 * horizontal half-pel block (H), the vertical one (V) and the centre one
 * (HV), the two averaged with rounding; avg then averages that with dst.
 * H and V sum the six taps (1, -5, 20, 20, -5, 1) in 16-bit lanes, which is
 * exact (-2550 ... 10710), then (sum + 16) >> 5, clipped. HV filters those
 * 16-bit sums again in 32 bits, then (sum + 512) >> 10, clipped. The
 * narrowing to bytes saturates, which is the C code's clip.
 *
 * Eight pixels at a time; one function does every position and size, so the
 * table's 96 entries are small calls into it. Reads may go a few bytes past
 * the C code's, which WebAssembly allows within its memory and which land
 * in lanes not stored.
 */
#include <wasm_simd128.h>

#include "simd128.h"

enum { NONE, FULL, HALF_H, HALF_V, HALF_HV };
enum { HERE, RIGHT, BELOW };  /* where an operand's block starts: at src, one pixel right, one row down */

/* The operands of each position (index x + 4y for mcXY): two blocks averaged, or one. */
static const uint8_t operands[16][4] = {
    {FULL, HERE, NONE, 0},        {FULL, HERE, HALF_H, HERE},     /* mc00, mc10 */
    {HALF_H, HERE, NONE, 0},      {FULL, RIGHT, HALF_H, HERE},    /* mc20, mc30 */
    {FULL, HERE, HALF_V, HERE},   {HALF_H, HERE, HALF_V, HERE},   /* mc01, mc11 */
    {HALF_H, HERE, HALF_HV, 0},   {HALF_H, HERE, HALF_V, RIGHT},  /* mc21, mc31 */
    {HALF_V, HERE, NONE, 0},      {HALF_V, HERE, HALF_HV, 0},     /* mc02, mc12 */
    {HALF_HV, 0, NONE, 0},        {HALF_V, RIGHT, HALF_HV, 0},    /* mc22, mc32 */
    {FULL, BELOW, HALF_V, HERE},  {HALF_H, BELOW, HALF_V, HERE},  /* mc03, mc13 */
    {HALF_H, BELOW, HALF_HV, 0},  {HALF_H, BELOW, HALF_V, RIGHT}, /* mc23, mc33 */
};

/* (a + f) * 20 - (b + e) * 5 + (c + g): the six taps, in 16-bit lanes. */
static inline v128_t six_taps16(v128_t c, v128_t b, v128_t a, v128_t f, v128_t e, v128_t g)
{
    v128_t sum = wasm_i16x8_mul(wasm_i16x8_add(a, f), wasm_i16x8_splat(20));
    sum = wasm_i16x8_sub(sum, wasm_i16x8_mul(wasm_i16x8_add(b, e), wasm_i16x8_splat(5)));
    return wasm_i16x8_add(sum, wasm_i16x8_add(c, g));
}

/* The horizontal filter's sums for pixels p[0..7]. */
static inline v128_t sums_h(const uint8_t *p)
{
    v128_t s = wasm_v128_load(p - 2);
    v128_t lo = wasm_u16x8_extend_low_u8x16(s), hi = wasm_u16x8_extend_high_u8x16(s);
    return six_taps16(lo, LUMO_TAP16(lo, hi, 1), LUMO_TAP16(lo, hi, 2), LUMO_TAP16(lo, hi, 3),
                      LUMO_TAP16(lo, hi, 4), LUMO_TAP16(lo, hi, 5));
}

/* The vertical filter's sums for pixels p[0..7]. */
static inline v128_t sums_v(const uint8_t *p, ptrdiff_t stride)
{
    return six_taps16(lumo_load8_u16(p - 2 * stride), lumo_load8_u16(p - stride), lumo_load8_u16(p),
                      lumo_load8_u16(p + stride), lumo_load8_u16(p + 2 * stride), lumo_load8_u16(p + 3 * stride));
}

/* Sums to pixels: (sum + 16) >> 5, clipped to bytes (in the low eight lanes). */
static inline v128_t half_pel(v128_t sums)
{
    v128_t v = wasm_i16x8_shr(wasm_i16x8_add(sums, wasm_i16x8_splat(16)), 5);
    return wasm_u8x16_narrow_i16x8(v, v);
}

/* The centre position from six rows of horizontal sums (t[0] two rows above). */
static inline v128_t centre_pel(const int16_t *t)
{
    enum { T = 16 };  /* the sums' row stride */
    v128_t outer = wasm_i16x8_add(wasm_v128_load(t), wasm_v128_load(t + 5 * T));
    v128_t inner = wasm_i16x8_add(wasm_v128_load(t + T), wasm_v128_load(t + 4 * T));
    v128_t middle = wasm_i16x8_add(wasm_v128_load(t + 2 * T), wasm_v128_load(t + 3 * T));
    /* each pair sum fits 16 bits (at most 21420); the weighted sum needs 32 */
    const v128_t w20 = wasm_i16x8_splat(20), w5 = wasm_i16x8_splat(5), r = wasm_i32x4_splat(512);
    v128_t lo = wasm_i32x4_sub(wasm_i32x4_extmul_low_i16x8(middle, w20), wasm_i32x4_extmul_low_i16x8(inner, w5));
    v128_t hi = wasm_i32x4_sub(wasm_i32x4_extmul_high_i16x8(middle, w20), wasm_i32x4_extmul_high_i16x8(inner, w5));
    lo = wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_add(lo, wasm_i32x4_extend_low_i16x8(outer)), r), 10);
    hi = wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_add(hi, wasm_i32x4_extend_high_i16x8(outer)), r), 10);
    v128_t v = wasm_i16x8_narrow_i32x4(lo, hi);
    return wasm_u8x16_narrow_i16x8(v, v);
}

/* Eight pixels of one operand block, at row y and column x of the block. */
static inline v128_t operand(int kind, int at, const uint8_t *src, ptrdiff_t stride, const int16_t *sums,
                             int y, int x)
{
    const uint8_t *p = src + y * stride + x + (at == RIGHT ? 1 : at == BELOW ? stride : 0);
    switch (kind) {
    case FULL:   return wasm_v128_load64_zero(p);
    case HALF_H: return half_pel(sums_h(p));
    case HALF_V: return half_pel(sums_v(p, stride));
    default:     return centre_pel(sums + y * 16 + x);
    }
}

static __attribute__((noinline)) void qpel(uint8_t *dst, const uint8_t *src, ptrdiff_t stride, int size, int avg, int position)
{
    const uint8_t *op = operands[position];
    /* The centre position's horizontal sums, rows -2 ... size + 2. */
    int16_t sums[(16 + 5) * 16];
    if (op[0] == HALF_HV || op[2] == HALF_HV) {
        for (int y = 0; y < size + 5; y++)
            for (int x = 0; x < size; x += 8)
                wasm_v128_store(sums + y * 16 + x, sums_h(src + (y - 2) * stride + x));
    }
    for (int y = 0; y < size; y++) {
        uint8_t *d = dst + y * stride;
        for (int x = 0; x < size; x += 8) {
            v128_t v = operand(op[0], op[1], src, stride, sums, y, x);
            if (op[2] != NONE)
                v = wasm_u8x16_avgr(v, operand(op[2], op[3], src, stride, sums, y, x));
            if (size == 4) {
                if (avg)
                    v = wasm_u8x16_avgr(v, wasm_v128_load32_zero(d));
                wasm_v128_store32_lane(d, v, 0);
            } else {
                if (avg)
                    v = wasm_u8x16_avgr(v, wasm_v128_load64_zero(d + x));
                wasm_v128_store64_lane(d + x, v, 0);
            }
        }
    }
}

#define ENTRY(op, avg, size, position) \
    static void op##_mc##position##_##size(uint8_t *dst, const uint8_t *src, ptrdiff_t stride) \
    { qpel(dst, src, stride, size, avg, position); }
#define ENTRIES(op, avg, size) \
    ENTRY(op, avg, size, 0)  ENTRY(op, avg, size, 1)  ENTRY(op, avg, size, 2)  ENTRY(op, avg, size, 3)  \
    ENTRY(op, avg, size, 4)  ENTRY(op, avg, size, 5)  ENTRY(op, avg, size, 6)  ENTRY(op, avg, size, 7)  \
    ENTRY(op, avg, size, 8)  ENTRY(op, avg, size, 9)  ENTRY(op, avg, size, 10) ENTRY(op, avg, size, 11) \
    ENTRY(op, avg, size, 12) ENTRY(op, avg, size, 13) ENTRY(op, avg, size, 14) ENTRY(op, avg, size, 15) \
    static void (*const op##_##size[16])(uint8_t *, const uint8_t *, ptrdiff_t) = {                  \
        op##_mc0_##size,  op##_mc1_##size,  op##_mc2_##size,  op##_mc3_##size,                        \
        op##_mc4_##size,  op##_mc5_##size,  op##_mc6_##size,  op##_mc7_##size,                        \
        op##_mc8_##size,  op##_mc9_##size,  op##_mc10_##size, op##_mc11_##size,                       \
        op##_mc12_##size, op##_mc13_##size, op##_mc14_##size, op##_mc15_##size };
ENTRIES(put, 0, 16)
ENTRIES(put, 0, 8)
ENTRIES(put, 0, 4)
ENTRIES(avg, 1, 16)
ENTRIES(avg, 1, 8)
ENTRIES(avg, 1, 4)

/* The whole-pel copies: no filter, so a plain copy or average, 16 bytes a row where the block has them. */
static void put_mc00_16(uint8_t *dst, const uint8_t *src, ptrdiff_t stride)
{
    for (int i = 0; i < 16; i++, dst += stride, src += stride)
        wasm_v128_store(dst, wasm_v128_load(src));
}

static void avg_mc00_16(uint8_t *dst, const uint8_t *src, ptrdiff_t stride)
{
    for (int i = 0; i < 16; i++, dst += stride, src += stride)
        wasm_v128_store(dst, wasm_u8x16_avgr(wasm_v128_load(dst), wasm_v128_load(src)));
}

void lumo_set_h264_qpel_simd128(H264QpelContext *c)
{
    for (int i = 0; i < 16; i++) {
        c->put_h264_qpel_pixels_tab[0][i] = put_16[i];
        c->put_h264_qpel_pixels_tab[1][i] = put_8[i];
        c->put_h264_qpel_pixels_tab[2][i] = put_4[i];
        c->avg_h264_qpel_pixels_tab[0][i] = avg_16[i];
        c->avg_h264_qpel_pixels_tab[1][i] = avg_8[i];
        c->avg_h264_qpel_pixels_tab[2][i] = avg_4[i];
    }
    c->put_h264_qpel_pixels_tab[0][0] = put_mc00_16;
    c->avg_h264_qpel_pixels_tab[0][0] = avg_mc00_16;
}
