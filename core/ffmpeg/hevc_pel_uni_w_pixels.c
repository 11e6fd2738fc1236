/*
 * put_hevc_pel_uni_w_pixels (8-bit): whole-pel weighted uni-prediction,
 * clip((((src << 6) * wx + offset) >> shift) + ox) with shift = denom + 6 and
 * offset = 1 << (shift - 1). The same value, exactly, is
 * (src * wx + round + (ox << denom)) >> denom with round = 1 << (denom - 1)
 * (0 when denom is 0): the factor 64 cancels and ox, a whole multiple of
 * 2^denom before the shift, passes through the floor. So default weights
 * (wx = 1 << denom, ox = 0), which encoders write for every reference they
 * do not weight, copy the pixels; weights whose sums stay within 16 bits take
 * 16-bit lanes; the rest take 32-bit lanes. Rows read and write exactly
 * `width` bytes.
 */
#include <wasm_simd128.h>

#include "simd128.h"

/* Eight pixels (bytes 0-7 of `pixels`) weighted, (src * wx + rounding) >> denom,
 * in 16-bit lanes: exact when every sum fits 16 bits (the wrap-around of the
 * product cancels). As i16 lanes. */
static inline v128_t weigh8_16(v128_t pixels, v128_t wx, int rounding, int denom)
{
    v128_t v = wasm_i16x8_mul(wasm_u16x8_extend_low_u8x16(pixels), wx);
    return wasm_i16x8_shr(wasm_i16x8_add(v, wasm_i16x8_splat(rounding)), lumo_shift(denom));
}

/* The same in 32-bit lanes, for any weight. As i16 lanes. */
static inline v128_t weigh8_32(v128_t pixels, v128_t wx, int rounding, int denom)
{
    v128_t v = wasm_u16x8_extend_low_u8x16(pixels);
    v128_t low = wasm_i32x4_extmul_low_i16x8(v, wx), high = wasm_i32x4_extmul_high_i16x8(v, wx);
    v128_t r = wasm_i32x4_splat(rounding);
    return wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_add(low, r), lumo_shift(denom)),
                                   wasm_i32x4_shr(wasm_i32x4_add(high, r), lumo_shift(denom)));
}

/* Rows of `width` pixels weighted by `weigh8` (16 at a time, then 8, 4, 1). */
static inline __attribute__((always_inline))
void weigh_rows(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                int height, int denom, int wx, int rounding, int width,
                v128_t (*weigh8)(v128_t, v128_t, int, int))
{
    const v128_t w = wasm_i16x8_splat(wx);
    const int r = rounding;
    for (int y = 0; y < height; y++, src += src_stride, dst += dst_stride) {
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            v128_t s = wasm_v128_load(src + x);
            wasm_v128_store(dst + x, wasm_u8x16_narrow_i16x8(weigh8(s, w, r, denom),
                                                             weigh8(wasm_i64x2_shuffle(s, s, 1, 1), w, r, denom)));
        }
        if (x + 8 <= width) {
            v128_t v = weigh8(wasm_v128_load64_zero(src + x), w, r, denom);
            wasm_v128_store64_lane(dst + x, wasm_u8x16_narrow_i16x8(v, v), 0);
            x += 8;
        }
        if (x + 4 <= width) {
            v128_t v = weigh8(wasm_v128_load32_zero(src + x), w, r, denom);
            wasm_v128_store32_lane(dst + x, wasm_u8x16_narrow_i16x8(v, v), 0);
            x += 4;
        }
        for (; x < width; x++) {
            int v = (src[x] * wx + rounding) >> denom;
            dst[x] = v < 0 ? 0 : v > 255 ? 255 : v;
        }
    }
}

static void pel_uni_w_pixels(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                             int height, int denom, int wx, int ox, intptr_t mx, intptr_t my, int width)
{
    (void)mx;
    (void)my;
    if (wx == 1 << denom && ox == 0) {
        lumo_copy_rows(dst, dst_stride, src, src_stride, height, width);
        return;
    }
    /* src * wx + rounding over src in [0, 255], in 16 bits? */
    int rounding = (denom ? 1 << (denom - 1) : 0) + ox * (1 << denom);
    int low = (wx < 0 ? 255 * wx : 0) + rounding, high = (wx > 0 ? 255 * wx : 0) + rounding;
    if (low >= -32768 && high <= 32767)
        weigh_rows(dst, dst_stride, src, src_stride, height, denom, wx, rounding, width, weigh8_16);
    else
        weigh_rows(dst, dst_stride, src, src_stride, height, denom, wx, rounding, width, weigh8_32);
}

void lumo_set_hevc_pel_uni_w_pixels_simd128(HEVCDSPContext *c)
{
    for (int size = 0; size < 10; size++) {
        c->put_hevc_qpel_uni_w[size][0][0] = pel_uni_w_pixels;
        c->put_hevc_epel_uni_w[size][0][0] = pel_uni_w_pixels;
    }
}
