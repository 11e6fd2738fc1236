/*
 * put_hevc_pel_uni_w_pixels (8-bit): whole-pel weighted uni-prediction,
 * clip((((src << 6) * wx + offset) >> shift) + ox). Products pass 2^15, so
 * they are taken in 32-bit lanes; rows read and write exactly `width` bytes.
 */
#include <wasm_simd128.h>

#include "simd128.h"

struct weight { v128_t wx, offset, ox; int shift; };

/* Eight pixels (bytes 0-7 of `pixels`) weighted, as i16 lanes. */
static inline v128_t weigh8(v128_t pixels, const struct weight *w)
{
    v128_t v = wasm_i16x8_shl(wasm_u16x8_extend_low_u8x16(pixels), 6);
    v128_t low = wasm_i32x4_extmul_low_i16x8(v, w->wx), high = wasm_i32x4_extmul_high_i16x8(v, w->wx);
    low = wasm_i32x4_add(wasm_i32x4_shr(wasm_i32x4_add(low, w->offset), w->shift), w->ox);
    high = wasm_i32x4_add(wasm_i32x4_shr(wasm_i32x4_add(high, w->offset), w->shift), w->ox);
    return wasm_i16x8_narrow_i32x4(low, high);
}

static void pel_uni_w_pixels(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                             int height, int denom, int wx, int ox, intptr_t mx, intptr_t my, int width)
{
    (void)mx;
    (void)my;
    const int shift = denom + 6;
    const struct weight w = { wasm_i16x8_splat(wx), wasm_i32x4_splat(1 << (shift - 1)), wasm_i32x4_splat(ox), shift };
    for (int y = 0; y < height; y++, src += src_stride, dst += dst_stride) {
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            v128_t s = wasm_v128_load(src + x);
            wasm_v128_store(dst + x, wasm_u8x16_narrow_i16x8(weigh8(s, &w), weigh8(wasm_i64x2_shuffle(s, s, 1, 1), &w)));
        }
        if (x + 8 <= width) {
            v128_t v = weigh8(wasm_v128_load64_zero(src + x), &w);
            wasm_v128_store64_lane(dst + x, wasm_u8x16_narrow_i16x8(v, v), 0);
            x += 8;
        }
        if (x + 4 <= width) {
            v128_t v = weigh8(wasm_v128_load32_zero(src + x), &w);
            wasm_v128_store32_lane(dst + x, wasm_u8x16_narrow_i16x8(v, v), 0);
            x += 4;
        }
        for (; x < width; x++) {
            int v = ((((src[x] << 6) * wx + (1 << (shift - 1))) >> shift) + ox);
            dst[x] = v < 0 ? 0 : v > 255 ? 255 : v;
        }
    }
}

void lumo_set_hevc_pel_uni_w_pixels_simd128(HEVCDSPContext *c)
{
    for (int size = 0; size < 10; size++) {
        c->put_hevc_qpel_uni_w[size][0][0] = pel_uni_w_pixels;
        c->put_hevc_epel_uni_w[size][0][0] = pel_uni_w_pixels;
    }
}
