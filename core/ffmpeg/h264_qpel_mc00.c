/*
 * put_/avg_h264_qpel16_mc00 and qpel8_mc00 (8-bit): whole-pel motion
 * compensation, a block copy or a rounded average with what dst holds.
 */
#include <wasm_simd128.h>

#include "simd128.h"

/* Row-by-row copies and averages for 16- and 8-pixel-wide blocks, which the setter at the end puts
   in the tables; one stride steps both source and destination. */
static void put_mc00_16(uint8_t *dst, const uint8_t *src, ptrdiff_t stride)
{
    for (int i = 0; i < 16; i++, dst += stride, src += stride)
        wasm_v128_store(dst, wasm_v128_load(src));
}

static void avg_mc00_16(uint8_t *dst, const uint8_t *src, ptrdiff_t stride)
{
    /* avgr rounds halves up, (a + b + 1) >> 1 per byte: 4 and 7 give 6. */
    for (int i = 0; i < 16; i++, dst += stride, src += stride)
        wasm_v128_store(dst, wasm_u8x16_avgr(wasm_v128_load(dst), wasm_v128_load(src)));
}

static void put_mc00_8(uint8_t *dst, const uint8_t *src, ptrdiff_t stride)
{
    /* Exactly eight bytes are loaded and stored per row, so pixels beside the block stay
       untouched. */
    for (int i = 0; i < 8; i++, dst += stride, src += stride)
        wasm_v128_store64_lane(dst, wasm_v128_load64_zero(src), 0);
}

static void avg_mc00_8(uint8_t *dst, const uint8_t *src, ptrdiff_t stride)
{
    for (int i = 0; i < 8; i++, dst += stride, src += stride)
        wasm_v128_store64_lane(dst, wasm_u8x16_avgr(wasm_v128_load64_zero(dst), wasm_v128_load64_zero(src)), 0);
}

/* Replaces just entry 0 of the 16 and 8 tables; the other positions and the third table keep their
   pointers. */
void lumo_set_h264_qpel_mc00_simd128(H264QpelContext *c)
{
    c->put_h264_qpel_pixels_tab[0][0] = put_mc00_16;
    c->avg_h264_qpel_pixels_tab[0][0] = avg_mc00_16;
    c->put_h264_qpel_pixels_tab[1][0] = put_mc00_8;
    c->avg_h264_qpel_pixels_tab[1][0] = avg_mc00_8;
}
