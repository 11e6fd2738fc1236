/*
 * pred_angular (8-bit, 4x4 to 32x32): HEVC's angular intra prediction. Each
 * line of the block is (32 - fact) * ref[i + idx + 1] + fact * ref[i + idx + 2]
 * + 16 >> 5 along a reference row, or a plain copy of it when fact is 0.
 * Vertical modes (18 and up) write lines as rows; horizontal modes compute
 * them the same way along the left column into a block that is then
 * transposed, where FFmpeg's C code writes column by column. The reference
 * extension for negative angles and the edge filters of modes 10 and 26 are
 * FFmpeg's, scalar.
 */
#include <string.h>
#include <wasm_simd128.h>

#include "libavutil/common.h"
#include "simd128.h"

static const int8_t intra_pred_angle[] = {
     32,  26,  21,  17,  13,   9,   5,   2,   0,  -2,  -5,  -9, -13, -17, -21, -26, -32,
    -26, -21, -17, -13,  -9,  -5,  -2,   0,   2,   5,   9,  13,  17,  21,  26,  32
};
static const int16_t inv_angle[] = {
    -4096, -1638, -910, -630, -482, -390, -315, -256, -315, -390, -482, -630, -910, -1638, -4096
};

/* Eight pixels of a and b (16-bit lanes) blended with weights w0 and w1, in 16-bit lanes. */
static inline v128_t blend(v128_t a, v128_t b, v128_t w0, v128_t w1)
{
    v128_t v = wasm_i16x8_add(wasm_i16x8_mul(a, w0), wasm_i16x8_mul(b, w1));
    return wasm_u16x8_shr(wasm_i16x8_add(v, wasm_i16x8_splat(16)), 5);
}

/* Bytes 0-7 of a and b blended, as bytes 0-7. */
static inline v128_t blend8(v128_t a, v128_t b, v128_t w0, v128_t w1)
{
    v128_t v = blend(wasm_u16x8_extend_low_u8x16(a), wasm_u16x8_extend_low_u8x16(b), w0, w1);
    return wasm_u8x16_narrow_i16x8(v, v);
}

/* All sixteen bytes of a and b blended. */
static inline v128_t blend16(v128_t a, v128_t b, v128_t w0, v128_t w1)
{
    return wasm_u8x16_narrow_i16x8(
        blend(wasm_u16x8_extend_low_u8x16(a), wasm_u16x8_extend_low_u8x16(b), w0, w1),
        blend(wasm_u16x8_extend_high_u8x16(a), wasm_u16x8_extend_high_u8x16(b), w0, w1));
}

/* `size` lines of `size` pixels from `ref` (its entry 0 is the corner), line j
 * displaced by (j + 1) * angle / 32 pixels, written `stride` apart. Reads no
 * further than ref[2 * size], as the C code does. */
static inline __attribute__((always_inline))
void lines(uint8_t *dst, ptrdiff_t stride, const uint8_t *ref, int size, int angle)
{
    for (int j = 0; j < size; j++, dst += stride) {
        const int idx = ((j + 1) * angle) >> 5, fact = ((j + 1) * angle) & 31;
        const uint8_t *p = ref + idx + 1;
        if (!fact) {
            lumo_copy_rows(dst, stride, p, 0, 1, size);
            continue;
        }
        const v128_t w0 = wasm_i16x8_splat(32 - fact), w1 = wasm_i16x8_splat(fact);
        if (size == 4) {
            wasm_v128_store32_lane(dst, blend8(wasm_v128_load32_zero(p), wasm_v128_load32_zero(p + 1), w0, w1), 0);
        } else if (size == 8) {
            wasm_v128_store64_lane(dst, blend8(wasm_v128_load64_zero(p), wasm_v128_load64_zero(p + 1), w0, w1), 0);
        } else {
            for (int x = 0; x < size; x += 16)
                wasm_v128_store(dst + x, blend16(wasm_v128_load(p + x), wasm_v128_load(p + x + 1), w0, w1));
        }
    }
}

/* A size x size block (size 4 to 32) written transposed into dst. */
static void transpose_into(uint8_t *dst, ptrdiff_t stride, const uint8_t *block, int size)
{
    if (size == 4) {
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                dst[y * stride + x] = block[x * 4 + y];
        return;
    }
    for (int by = 0; by < size; by += 8) {
        for (int bx = 0; bx < size; bx += 8) {
            v128_t t[4];
            /* rows bx..bx+7 of the block, columns by..by+7, become dst rows by..by+7 */
            lumo_load_transposed8x8_u8(block + bx * size + by, size, t);
            lumo_store_row_pairs8x8_u8(dst + by * stride + bx, stride, t);
        }
    }
}

static inline __attribute__((always_inline))
void pred_angular(uint8_t *src, const uint8_t *top, const uint8_t *left, ptrdiff_t stride,
                  int c_idx, int mode, int size)
{
    const int angle = intra_pred_angle[mode - 2];
    const int last = (size * angle) >> 5;
    uint8_t ref_array[3 * 32 + 4];
    uint8_t *ref_tmp = ref_array + size;
    /* the lines run along the row above (vertical modes) or the column on the
     * left (horizontal ones); negative angles extend it by projecting the other */
    const uint8_t *along = mode >= 18 ? top : left, *across = mode >= 18 ? left : top;
    const uint8_t *ref = along - 1;
    if (angle < 0 && last < -1) {
        for (int x = 0; x <= size; x += 4)
            memcpy(&ref_tmp[x], &along[x - 1], 4);
        for (int x = last; x <= -1; x++)
            ref_tmp[x] = across[-1 + ((x * inv_angle[mode - 11] + 128) >> 8)];
        ref = ref_tmp;
    }
    if (mode >= 18) {
        lines(src, stride, ref, size, angle);
        if (mode == 26 && c_idx == 0 && size < 32)
            for (int y = 0; y < size; y++)
                src[y * stride] = av_clip_uint8(top[0] + ((left[y] - left[-1]) >> 1));
    } else {
        uint8_t block[32 * 32] __attribute__((aligned(16)));
        lines(block, size, ref, size, angle);
        transpose_into(src, stride, block, size);
        if (mode == 10 && c_idx == 0 && size < 32)
            for (int x = 0; x < size; x++)
                src[x] = av_clip_uint8(left[0] + ((top[x] - top[-1]) >> 1));
    }
}

static void pred_angular_4(uint8_t *src, const uint8_t *top, const uint8_t *left, ptrdiff_t stride, int c_idx, int mode)
{
    pred_angular(src, top, left, stride, c_idx, mode, 4);
}

static void pred_angular_8(uint8_t *src, const uint8_t *top, const uint8_t *left, ptrdiff_t stride, int c_idx, int mode)
{
    pred_angular(src, top, left, stride, c_idx, mode, 8);
}

static void pred_angular_16(uint8_t *src, const uint8_t *top, const uint8_t *left, ptrdiff_t stride, int c_idx, int mode)
{
    pred_angular(src, top, left, stride, c_idx, mode, 16);
}

static void pred_angular_32(uint8_t *src, const uint8_t *top, const uint8_t *left, ptrdiff_t stride, int c_idx, int mode)
{
    pred_angular(src, top, left, stride, c_idx, mode, 32);
}

void lumo_set_hevc_pred_angular_simd128(HEVCPredContext *c)
{
    c->pred_angular[0] = pred_angular_4;
    c->pred_angular[1] = pred_angular_8;
    c->pred_angular[2] = pred_angular_16;
    c->pred_angular[3] = pred_angular_32;
}
