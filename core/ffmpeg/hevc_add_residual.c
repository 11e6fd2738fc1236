/*
 * add_residual4x4 .. add_residual32x32 (8-bit): the inverse transform's
 * residual added to the prediction, clipped to 0-255. The sum is taken with
 * a saturating 16-bit add, which clips at the same place for any residual,
 * and narrowed to bytes with saturation.
 */
#include <wasm_simd128.h>

#include "simd128.h"

/* Eight pixels: bytes 0-7 of `pixels` plus eight residuals, as bytes 0-7. */
static inline v128_t add8(v128_t pixels, const int16_t *res)
{
    v128_t sum = wasm_i16x8_add_sat(wasm_u16x8_extend_low_u8x16(pixels), wasm_v128_load(res));
    return wasm_u8x16_narrow_i16x8(sum, sum);
}

static void add_residual4x4(uint8_t *dst, const int16_t *res, ptrdiff_t stride)
{
    for (int y = 0; y < 4; y += 2, dst += 2 * stride, res += 8) {
        v128_t pixels = wasm_v128_load32_lane(dst + stride, wasm_v128_load32_zero(dst), 1);
        v128_t out = add8(pixels, res);
        wasm_v128_store32_lane(dst, out, 0);
        wasm_v128_store32_lane(dst + stride, out, 1);
    }
}

static void add_residual8x8(uint8_t *dst, const int16_t *res, ptrdiff_t stride)
{
    for (int y = 0; y < 8; y++, dst += stride, res += 8)
        wasm_v128_store64_lane(dst, add8(wasm_v128_load64_zero(dst), res), 0);
}

static inline void add_rows16(uint8_t *dst, const int16_t *res, ptrdiff_t stride, int size)
{
    for (int y = 0; y < size; y++, dst += stride) {
        for (int x = 0; x < size; x += 16, res += 16) {
            v128_t pixels = wasm_v128_load(dst + x);
            v128_t lo = wasm_i16x8_add_sat(wasm_u16x8_extend_low_u8x16(pixels), wasm_v128_load(res));
            v128_t hi = wasm_i16x8_add_sat(wasm_u16x8_extend_high_u8x16(pixels), wasm_v128_load(res + 8));
            wasm_v128_store(dst + x, wasm_u8x16_narrow_i16x8(lo, hi));
        }
    }
}

static void add_residual16x16(uint8_t *dst, const int16_t *res, ptrdiff_t stride)
{
    add_rows16(dst, res, stride, 16);
}

static void add_residual32x32(uint8_t *dst, const int16_t *res, ptrdiff_t stride)
{
    add_rows16(dst, res, stride, 32);
}

void lumo_set_hevc_add_residual_simd128(HEVCDSPContext *c)
{
    c->add_residual[0] = add_residual4x4;
    c->add_residual[1] = add_residual8x8;
    c->add_residual[2] = add_residual16x16;
    c->add_residual[3] = add_residual32x32;
}
