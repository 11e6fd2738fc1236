/*
 * put_/avg_h264_chroma_mc8 and mc4 (8-bit): eighth-pel bilinear chroma
 * interpolation. Every product and sum stays below 2^15, so 16-bit lanes give
 * FFmpeg's exact results; rows read only the bytes the C code reads.
 */
#include <wasm_simd128.h>

#include "simd128.h"

/* Reads exactly four bytes and widens them; the upper four lanes are zero. */
static inline v128_t load4(const uint8_t *p) { return wasm_u16x8_extend_low_u8x16(wasm_v128_load32_zero(p)); }

/* (sum + 32) >> 6 as bytes; for avg, rounded up halfway with what dst holds. */
static inline v128_t finish(v128_t sum) {
    /* The weights add up to 64, so the largest sum is 64 * 255 + 32 = 16352, which shifts down to
       255: narrowing never has to clip. Both halves of the result hold the same pixels, and the
       stores take the low one. */
    v128_t v = wasm_u16x8_shr(wasm_i16x8_add(sum, wasm_i16x8_splat(32)), 6);
    return wasm_u8x16_narrow_i16x8(v, v);
}

/* Builds one function from a load, a store and an averaging step. x and y are eighths from 0 to 7,
   and the four weights add up to 64: x = 2, y = 3 gives A = 30, B = 10, C = 18, D = 6. With both
   set, each bottom row is kept as the next top row, so h + 1 rows are loaded once each. With one
   set, D is 0 and either B or C is 0, so E is the weight of the single neighbour, to the right or
   below. With neither, A = 64 and the pixels come through unchanged. */
#define CHROMA_MC(NAME, WIDTH, LOAD, STORE, AVG)                                               \
static void NAME(uint8_t *dst, const uint8_t *src, ptrdiff_t stride, int h, int x, int y)      \
{                                                                                              \
    const v128_t A = wasm_i16x8_splat((8 - x) * (8 - y));                                      \
    const v128_t B = wasm_i16x8_splat(x * (8 - y));                                            \
    const v128_t C = wasm_i16x8_splat((8 - x) * y);                                            \
    const v128_t D = wasm_i16x8_splat(x * y);                                                  \
    if (x && y) {                                                                              \
        v128_t top0 = LOAD(src), top1 = LOAD(src + 1);                                         \
        for (int i = 0; i < h; i++) {                                                          \
            v128_t bottom0 = LOAD(src + stride), bottom1 = LOAD(src + stride + 1);             \
            v128_t sum = wasm_i16x8_add(wasm_i16x8_add(wasm_i16x8_mul(A, top0), wasm_i16x8_mul(B, top1)), \
                                        wasm_i16x8_add(wasm_i16x8_mul(C, bottom0), wasm_i16x8_mul(D, bottom1))); \
            STORE(dst, AVG(dst, finish(sum)));                                                 \
            top0 = bottom0;                                                                    \
            top1 = bottom1;                                                                    \
            dst += stride;                                                                     \
            src += stride;                                                                     \
        }                                                                                      \
    } else if (x || y) {                                                                       \
        const v128_t E = wasm_i16x8_add(B, C);                                                 \
        const ptrdiff_t step = y ? stride : 1;                                                 \
        for (int i = 0; i < h; i++) {                                                          \
            v128_t sum = wasm_i16x8_add(wasm_i16x8_mul(A, LOAD(src)), wasm_i16x8_mul(E, LOAD(src + step))); \
            STORE(dst, AVG(dst, finish(sum)));                                                 \
            dst += stride;                                                                     \
            src += stride;                                                                     \
        }                                                                                      \
    } else {                                                                                   \
        for (int i = 0; i < h; i++) {                                                          \
            STORE(dst, AVG(dst, finish(wasm_i16x8_mul(A, LOAD(src)))));                        \
            dst += stride;                                                                     \
            src += stride;                                                                     \
        }                                                                                      \
    }                                                                                          \
}

/* Drops `dst` unevaluated, so the put versions never read the destination. */
#define PUT(dst, v) (v)
/* Averages as (a + b + 1) >> 1, so 10 and 13 give 12. Only the eight bytes about to be overwritten
   are loaded. */
#define AVG8(dst, v) wasm_u8x16_avgr(wasm_v128_load64_zero(dst), v)
#define AVG4(dst, v) wasm_u8x16_avgr(wasm_v128_load32_zero(dst), v)
/* Writes the low eight bytes alone, leaving the pixels to the right of the block as they were. */
#define STORE8(dst, v) wasm_v128_store64_lane(dst, v, 0)
#define STORE4(dst, v) wasm_v128_store32_lane(dst, v, 0)

/* For x = 4, y = 0, neighbours 10 and 21 both weigh 32: (320 + 672 + 32) >> 6 = 16. */
CHROMA_MC(put_chroma_mc8, 8, lumo_load8_u16, STORE8, PUT)
CHROMA_MC(avg_chroma_mc8, 8, lumo_load8_u16, STORE8, AVG8)
CHROMA_MC(put_chroma_mc4, 4, load4, STORE4, PUT)
CHROMA_MC(avg_chroma_mc4, 4, load4, STORE4, AVG4)

void lumo_set_h264_chroma_mc_simd128(H264ChromaContext *c)
{
    /* Index 0 holds the 8-pixel width and index 1 the 4-pixel one; other entries keep the
       functions they had. */
    c->put_h264_chroma_pixels_tab[0] = put_chroma_mc8;
    c->put_h264_chroma_pixels_tab[1] = put_chroma_mc4;
    c->avg_h264_chroma_pixels_tab[0] = avg_chroma_mc8;
    c->avg_h264_chroma_pixels_tab[1] = avg_chroma_mc4;
}
