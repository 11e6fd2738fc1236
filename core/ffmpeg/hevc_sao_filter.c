/*
 * sao_band_filter and sao_edge_filter (8-bit): sample adaptive offset.
 * For 8-bit video every offset lies within -7..7 (the bitstream's limit), so
 * a byte table looked up with a swizzle gives each pixel its offset; offsets
 * outside a byte, which a valid stream never has, take the plain loop.
 */
#include <wasm_simd128.h>

#include "simd128.h"

/* The edge filter is given no source stride, so its caller must lay out the source rows exactly
   this many bytes apart. */
#define EDGE_SRC_STRIDE (2 * MAX_PB_SIZE + AV_INPUT_BUFFER_PADDING_SIZE)

static inline uint8_t clip_pixel(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

/* clip(pixels + offsets) for 16 pixels and 16 signed byte offsets. */
static inline v128_t add_offsets(v128_t pixels, v128_t offsets)
{
    /* The sums need 16-bit lanes, since a byte lane would wrap; the unsigned narrowing then clamps
       them, so 250 + 7 = 257 becomes 255 and 3 - 7 = -4 becomes 0. */
    v128_t low = wasm_i16x8_add(wasm_u16x8_extend_low_u8x16(pixels), wasm_i16x8_extend_low_i8x16(offsets));
    v128_t high = wasm_i16x8_add(wasm_u16x8_extend_high_u8x16(pixels), wasm_i16x8_extend_high_i8x16(offsets));
    return wasm_u8x16_narrow_i16x8(low, high);
}

/* Returns 0 as soon as one value would change when cast to int8_t, which sends the callers to
   their scalar loops. */
static int fits_bytes(const int16_t *values, int n)
{
    for (int i = 0; i < n; i++)
        if (values[i] < -128 || values[i] > 127)
            return 0;
    return 1;
}

/* Splits the 256 pixel values into 32 bands of 8 and shifts the pixels in four consecutive bands,
   starting at sao_left_class; pixels in other bands are copied unchanged. */
static void sao_band_filter(uint8_t *dst, const uint8_t *src, ptrdiff_t stride_dst, ptrdiff_t stride_src,
                            const int16_t *sao_offset_val, int sao_left_class, int width, int height)
{
    int8_t table[16] = { 0 };  /* offsets by band minus the first band; 16 and up give 0 */
    /* Entry 0 of sao_offset_val is not a band offset, so the check and the table both start at
       entry 1. */
    int big = !fits_bytes(sao_offset_val + 1, 4);
    for (int k = 0; k < 4; k++)
        table[k] = (int8_t)sao_offset_val[k + 1];
    const v128_t offsets = wasm_v128_load(table), first = wasm_i8x16_splat(sao_left_class), mask = wasm_i8x16_splat(31);
    for (int y = 0; y < height; y++, dst += stride_dst, src += stride_src) {
        int x = 0;
        if (!big) {
            for (; x + 16 <= width; x += 16) {
                v128_t s = wasm_v128_load(src + x);
                /* The mask makes bands wrap from 31 to 0: with sao_left_class 30, a pixel of 5 is
                   in band 0, and (0 - 30) & 31 = 2 selects sao_offset_val[3]. */
                v128_t band = wasm_v128_and(wasm_i8x16_sub(wasm_u8x16_shr(s, 3), first), mask);
                wasm_v128_store(dst + x, add_offsets(s, wasm_i8x16_swizzle(offsets, band)));
            }
            if (x + 8 <= width) {
                v128_t s = wasm_v128_load64_zero(src + x);
                v128_t band = wasm_v128_and(wasm_i8x16_sub(wasm_u8x16_shr(s, 3), first), mask);
                wasm_v128_store64_lane(dst + x, add_offsets(s, wasm_i8x16_swizzle(offsets, band)), 0);
                x += 8;
            }
        }
        /* Takes the last pixels of a row, fewer than 8, or the whole row when big is set, as x is
           then still 0. */
        for (; x < width; x++) {
            int band = ((src[x] >> 3) - sao_left_class) & 31;
            dst[x] = clip_pixel(src[x] + (band < 4 ? sao_offset_val[band + 1] : 0));
        }
    }
}

/* -1, 0 or 1 per byte as a signed byte: the sign of a - b. */
static inline v128_t sign_of_difference(v128_t a, v128_t b)
{
    /* A true comparison is a byte of -1, so a < b gives -1 - 0 = -1 and a > b gives 0 - -1 = 1.
       The comparisons must be unsigned, or pixels above 127 would count as negative. */
    return wasm_i8x16_sub(wasm_u8x16_lt(a, b), wasm_u8x16_gt(a, b));
}

/* Compares each pixel with two opposite neighbours in direction eo (0 to 3). The source needs
   readable pixels just outside the block on those sides, and must stay unfiltered, because later
   pixels are compared with the original values. */
static void sao_edge_filter(uint8_t *dst, const uint8_t *src, ptrdiff_t stride_dst, const int16_t *sao_offset_val,
                            int eo, int width, int height)
{
    static const uint8_t edge_idx[] = { 1, 2, 0, 3, 4 };
    static const int8_t pos[4][2][2] = {
        { { -1, 0 }, { 1, 0 } },    /* horizontal */
        { { 0, -1 }, { 0, 1 } },    /* vertical */
        { { -1, -1 }, { 1, 1 } },   /* 45 degrees */
        { { 1, -1 }, { -1, 1 } },   /* 135 degrees */
    };
    const ptrdiff_t stride_src = EDGE_SRC_STRIDE;
    const ptrdiff_t a_stride = pos[eo][0][0] + pos[eo][0][1] * stride_src;
    const ptrdiff_t b_stride = pos[eo][1][0] + pos[eo][1][1] * stride_src;
    int8_t table[16] = { 0 };  /* offsets by 2 + sign(a) + sign(b) */
    int big = !fits_bytes(sao_offset_val, 5);
    /* Applying edge_idx here leaves one swizzle per vector in the loop. */
    for (int k = 0; k < 5; k++)
        table[k] = (int8_t)sao_offset_val[edge_idx[k]];
    const v128_t offsets = wasm_v128_load(table), two = wasm_i8x16_splat(2);
    for (int y = 0; y < height; y++, dst += stride_dst, src += stride_src) {
        int x = 0;
        if (!big) {
            for (; x + 16 <= width; x += 16) {
                v128_t s = wasm_v128_load(src + x);
                /* A pixel of 10 between neighbours 12 and 15 gives 2 - 1 - 1 = 0, a local minimum,
                   which takes sao_offset_val[1]; a flat area gives 2 and takes sao_offset_val[0]. */
                v128_t k = wasm_i8x16_add(wasm_i8x16_add(two, sign_of_difference(s, wasm_v128_load(src + x + a_stride))),
                                          sign_of_difference(s, wasm_v128_load(src + x + b_stride)));
                wasm_v128_store(dst + x, add_offsets(s, wasm_i8x16_swizzle(offsets, k)));
            }
            if (x + 8 <= width) {
                v128_t s = wasm_v128_load64_zero(src + x);
                v128_t k = wasm_i8x16_add(wasm_i8x16_add(two, sign_of_difference(s, wasm_v128_load64_zero(src + x + a_stride))),
                                          sign_of_difference(s, wasm_v128_load64_zero(src + x + b_stride)));
                wasm_v128_store64_lane(dst + x, add_offsets(s, wasm_i8x16_swizzle(offsets, k)), 0);
                x += 8;
            }
        }
        for (; x < width; x++) {
            int d0 = (src[x] > src[x + a_stride]) - (src[x] < src[x + a_stride]);
            int d1 = (src[x] > src[x + b_stride]) - (src[x] < src[x + b_stride]);
            dst[x] = clip_pixel(src[x] + sao_offset_val[edge_idx[2 + d0 + d1]]);
        }
    }
}

void lumo_set_hevc_sao_filter_simd128(HEVCDSPContext *c)
{
    /* One function serves all five slots of each table because the width arrives as an argument. */
    for (int i = 0; i < 5; i++) {
        c->sao_band_filter[i] = sao_band_filter;
        c->sao_edge_filter[i] = sao_edge_filter;
    }
}
