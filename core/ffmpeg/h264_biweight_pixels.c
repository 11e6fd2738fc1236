/*
 * biweight_h264_pixels16 and 8 (8-bit): weighted bi-prediction,
 * clip((src * weights + dst * weightd + offset) >> (log2_denom + 1)).
 * Sums can pass 2^15, so each pixel pair is summed in 32 bits with a dot
 * product of interleaved (src, dst) and (weights, weightd) lanes.
 */
#include <wasm_simd128.h>

#include "simd128.h"

/* Eight pixels of src and dst (bytes 0-7 of each vector) weighted, as i16 lanes. */
static inline v128_t weigh8(v128_t s, v128_t d, v128_t weights, v128_t offset, int shift)
{
    v128_t pairs = wasm_i8x16_shuffle(s, d, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    v128_t low = wasm_u16x8_extend_low_u8x16(pairs), high = wasm_u16x8_extend_high_u8x16(pairs);
    v128_t a = wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_dot_i16x8(low, weights), offset), lumo_shift(shift));
    v128_t b = wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_dot_i16x8(high, weights), offset), lumo_shift(shift));
    return wasm_i16x8_narrow_i32x4(a, b);
}

static inline int biweight_offset(int log2_denom, int offset)
{
    return (int)((unsigned)((offset + 1) | 1) << log2_denom);
}

static inline v128_t pair_weights(int weightd, int weights)
{
    return wasm_i32x4_splat((int32_t)(((uint32_t)(uint16_t)weightd << 16) | (uint16_t)weights));
}

static void biweight16(uint8_t *dst, uint8_t *src, ptrdiff_t stride, int height,
                       int log2_denom, int weightd, int weights, int offset)
{
    const v128_t w = pair_weights(weightd, weights), o = wasm_i32x4_splat(biweight_offset(log2_denom, offset));
    const int shift = log2_denom + 1;
    for (int y = 0; y < height; y++, dst += stride, src += stride) {
        v128_t s = wasm_v128_load(src), d = wasm_v128_load(dst);
        v128_t low = weigh8(s, d, w, o, shift);
        v128_t high = weigh8(wasm_i64x2_shuffle(s, s, 1, 1), wasm_i64x2_shuffle(d, d, 1, 1), w, o, shift);
        wasm_v128_store(dst, wasm_u8x16_narrow_i16x8(low, high));
    }
}

static void biweight8(uint8_t *dst, uint8_t *src, ptrdiff_t stride, int height,
                      int log2_denom, int weightd, int weights, int offset)
{
    const v128_t w = pair_weights(weightd, weights), o = wasm_i32x4_splat(biweight_offset(log2_denom, offset));
    const int shift = log2_denom + 1;
    for (int y = 0; y < height; y++, dst += stride, src += stride) {
        v128_t v = weigh8(wasm_v128_load64_zero(src), wasm_v128_load64_zero(dst), w, o, shift);
        wasm_v128_store64_lane(dst, wasm_u8x16_narrow_i16x8(v, v), 0);
    }
}

void lumo_set_h264_biweight_pixels_simd128(H264DSPContext *c)
{
    c->biweight_h264_pixels_tab[0] = biweight16;
    c->biweight_h264_pixels_tab[1] = biweight8;
}
