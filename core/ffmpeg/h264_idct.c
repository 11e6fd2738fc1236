/*
 * H.264's inverse transforms added to the prediction (8-bit): the 4x4 and
 * 8x8 transforms, their DC-only forms, and the loops over a macroblock's
 * blocks that choose between them (idct_add16, idct_add16intra, idct8_add4,
 * idct_add8 for 4:2:0).
 *
 * Exactly the C code's arithmetic: the first pass runs in 32-bit lanes and
 * its results are cut to 16 bits, as the C code stores them back into the
 * block; the second pass runs in 32 bits again, then >> 6, added to the
 * pixels and clipped. So any coefficients, also those no valid stream
 * carries, give FFmpeg's bytes. The block is zeroed afterwards, as in C.
 */
#include <wasm_simd128.h>

#include "libavcodec/h264_parse.h"
#include "simd128.h"

/* 32-bit lanes cut to 16 bits and sign-extended again: what storing into an int16_t block does. */
static inline v128_t wrap16(v128_t v) { return wasm_i32x4_shr(wasm_i32x4_shl(v, 16), 16); }

/* Four 32-bit lanes of results >> 6 added to four pixels, clipped, stored. */
static inline void add4(uint8_t *dst, v128_t v)
{
    v = wasm_i32x4_add(wasm_i32x4_shr(v, 6), wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(
                                                 wasm_v128_load32_zero(dst))));
    v = wasm_i16x8_narrow_i32x4(v, v);
    wasm_v128_store32_lane(dst, wasm_u8x16_narrow_i16x8(v, v), 0);
}

/* One pass of the 4-point transform over four vectors (a row of the block each, lanes its columns). */
static inline void transform4(v128_t r[4])
{
    v128_t z0 = wasm_i32x4_add(r[0], r[2]);
    v128_t z1 = wasm_i32x4_sub(r[0], r[2]);
    v128_t z2 = wasm_i32x4_sub(wasm_i32x4_shr(r[1], 1), r[3]);
    v128_t z3 = wasm_i32x4_add(r[1], wasm_i32x4_shr(r[3], 1));
    r[0] = wasm_i32x4_add(z0, z3);
    r[1] = wasm_i32x4_add(z1, z2);
    r[2] = wasm_i32x4_sub(z1, z2);
    r[3] = wasm_i32x4_sub(z0, z3);
}

static inline void transpose4x4_i32(v128_t r[4])
{
    v128_t t0 = wasm_i32x4_shuffle(r[0], r[1], 0, 4, 1, 5);
    v128_t t1 = wasm_i32x4_shuffle(r[0], r[1], 2, 6, 3, 7);
    v128_t t2 = wasm_i32x4_shuffle(r[2], r[3], 0, 4, 1, 5);
    v128_t t3 = wasm_i32x4_shuffle(r[2], r[3], 2, 6, 3, 7);
    r[0] = wasm_i32x4_shuffle(t0, t2, 0, 1, 4, 5);
    r[1] = wasm_i32x4_shuffle(t0, t2, 2, 3, 6, 7);
    r[2] = wasm_i32x4_shuffle(t1, t3, 0, 1, 4, 5);
    r[3] = wasm_i32x4_shuffle(t1, t3, 2, 3, 6, 7);
}

static void idct_add(uint8_t *dst, int16_t *block, int stride)
{
    block[0] += 1 << 5;
    v128_t lo = wasm_v128_load(block), hi = wasm_v128_load(block + 8);
    v128_t r[4] = {wasm_i32x4_extend_low_i16x8(lo), wasm_i32x4_extend_high_i16x8(lo),
                   wasm_i32x4_extend_low_i16x8(hi), wasm_i32x4_extend_high_i16x8(hi)};
    transform4(r);  /* down the columns */
    for (int i = 0; i < 4; i++)
        r[i] = wrap16(r[i]);
    transpose4x4_i32(r);
    transform4(r);  /* along the rows: r[k] is now output row k, lanes its columns */
    for (int k = 0; k < 4; k++)
        add4(dst + k * stride, r[k]);
    wasm_v128_store(block, wasm_i64x2_const(0, 0));
    wasm_v128_store(block + 8, wasm_i64x2_const(0, 0));
}

/* One pass of the 8-point transform over eight vectors of four 32-bit lanes. */
static inline void transform8(v128_t r[8])
{
    v128_t a0 = wasm_i32x4_add(r[0], r[4]);
    v128_t a2 = wasm_i32x4_sub(r[0], r[4]);
    v128_t a4 = wasm_i32x4_sub(wasm_i32x4_shr(r[2], 1), r[6]);
    v128_t a6 = wasm_i32x4_add(wasm_i32x4_shr(r[6], 1), r[2]);
    v128_t b0 = wasm_i32x4_add(a0, a6), b2 = wasm_i32x4_add(a2, a4);
    v128_t b4 = wasm_i32x4_sub(a2, a4), b6 = wasm_i32x4_sub(a0, a6);
    v128_t a1 = wasm_i32x4_sub(wasm_i32x4_sub(wasm_i32x4_sub(r[5], r[3]), r[7]), wasm_i32x4_shr(r[7], 1));
    v128_t a3 = wasm_i32x4_sub(wasm_i32x4_sub(wasm_i32x4_add(r[1], r[7]), r[3]), wasm_i32x4_shr(r[3], 1));
    v128_t a5 = wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_sub(r[7], r[1]), r[5]), wasm_i32x4_shr(r[5], 1));
    v128_t a7 = wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_add(r[3], r[5]), r[1]), wasm_i32x4_shr(r[1], 1));
    v128_t b1 = wasm_i32x4_add(wasm_i32x4_shr(a7, 2), a1);
    v128_t b3 = wasm_i32x4_add(a3, wasm_i32x4_shr(a5, 2));
    v128_t b5 = wasm_i32x4_sub(wasm_i32x4_shr(a3, 2), a5);
    v128_t b7 = wasm_i32x4_sub(a7, wasm_i32x4_shr(a1, 2));
    r[0] = wasm_i32x4_add(b0, b7);
    r[7] = wasm_i32x4_sub(b0, b7);
    r[1] = wasm_i32x4_add(b2, b5);
    r[6] = wasm_i32x4_sub(b2, b5);
    r[2] = wasm_i32x4_add(b4, b3);
    r[5] = wasm_i32x4_sub(b4, b3);
    r[3] = wasm_i32x4_add(b6, b1);
    r[4] = wasm_i32x4_sub(b6, b1);
}

/* An 8x8 block of 16-bit values transposed (rows in, columns out). */
static inline void transpose8x8_i16(v128_t r[8])
{
    v128_t a[8], b[8];
    for (int i = 0; i < 4; i++) {
        a[2 * i] = wasm_i16x8_shuffle(r[2 * i], r[2 * i + 1], 0, 8, 1, 9, 2, 10, 3, 11);
        a[2 * i + 1] = wasm_i16x8_shuffle(r[2 * i], r[2 * i + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) {
            b[4 * i + 2 * j] = wasm_i32x4_shuffle(a[4 * i + j], a[4 * i + j + 2], 0, 4, 1, 5);
            b[4 * i + 2 * j + 1] = wasm_i32x4_shuffle(a[4 * i + j], a[4 * i + j + 2], 2, 6, 3, 7);
        }
    for (int k = 0; k < 4; k++) {  /* b[k] holds columns 2k and 2k + 1 of rows 0-3, b[k + 4] of rows 4-7 */
        r[2 * k] = wasm_i64x2_shuffle(b[k], b[k + 4], 0, 2);
        r[2 * k + 1] = wasm_i64x2_shuffle(b[k], b[k + 4], 1, 3);
    }
}

static void idct8_add(uint8_t *dst, int16_t *block, int stride)
{
    block[0] += 32;
    v128_t rows[8], lo[8], hi[8];
    for (int k = 0; k < 8; k++) {
        v128_t v = wasm_v128_load(block + 8 * k);
        lo[k] = wasm_i32x4_extend_low_i16x8(v);
        hi[k] = wasm_i32x4_extend_high_i16x8(v);
    }
    transform8(lo);  /* down the columns, four at a time */
    transform8(hi);
    for (int k = 0; k < 8; k++)  /* cut to 16 bits, as stored */
        rows[k] = wasm_i16x8_narrow_i32x4(wrap16(lo[k]), wrap16(hi[k]));
    transpose8x8_i16(rows);
    for (int k = 0; k < 8; k++) {
        lo[k] = wasm_i32x4_extend_low_i16x8(rows[k]);
        hi[k] = wasm_i32x4_extend_high_i16x8(rows[k]);
    }
    transform8(lo);  /* along the rows: lo/hi[k] is output row k, columns 0-3 and 4-7 */
    transform8(hi);
    for (int k = 0; k < 8; k++) {
        uint8_t *d = dst + k * stride;
        v128_t p = wasm_u16x8_extend_low_u8x16(wasm_v128_load64_zero(d));
        v128_t l = wasm_i32x4_add(wasm_i32x4_shr(lo[k], 6), wasm_u32x4_extend_low_u16x8(p));
        v128_t h = wasm_i32x4_add(wasm_i32x4_shr(hi[k], 6), wasm_u32x4_extend_high_u16x8(p));
        v128_t v = wasm_i16x8_narrow_i32x4(l, h);
        wasm_v128_store64_lane(d, wasm_u8x16_narrow_i16x8(v, v), 0);
    }
    for (int k = 0; k < 8; k++)
        wasm_v128_store(block + 8 * k, wasm_i64x2_const(0, 0));
}

/* Only a DC coefficient: (dc + 32) >> 6 added to every pixel of the n x n block (n = 4 or 8), clipped. */
static inline __attribute__((always_inline)) void dc_add(uint8_t *dst, int16_t *block, int stride, int n)
{
    v128_t dc = wasm_i16x8_splat((int16_t)((block[0] + 32) >> 6));
    block[0] = 0;
    for (int k = 0; k < n; k++, dst += stride) {
        v128_t p = n == 4 ? wasm_v128_load32_zero(dst) : wasm_v128_load64_zero(dst);
        v128_t v = wasm_i16x8_add(wasm_u16x8_extend_low_u8x16(p), dc);
        v = wasm_u8x16_narrow_i16x8(v, v);
        if (n == 4)
            wasm_v128_store32_lane(dst, v, 0);
        else
            wasm_v128_store64_lane(dst, v, 0);
    }
}

static void idct_dc_add(uint8_t *dst, int16_t *block, int stride) { dc_add(dst, block, stride, 4); }
static void idct8_dc_add(uint8_t *dst, int16_t *block, int stride) { dc_add(dst, block, stride, 8); }

/* One block of a macroblock, as FFmpeg's loops pick the transform: an inter
 * block counted as coded gets the DC-only form when its one coefficient is the
 * DC, else the whole transform; an intra or chroma block gets the whole
 * transform when coded, else the DC alone when there is one. */
static inline __attribute__((always_inline)) void inter_block(uint8_t *dst, int16_t *block, int stride, int nnz, int n)
{
    if (nnz == 1 && block[0])
        dc_add(dst, block, stride, n);
    else if (nnz)
        (n == 4 ? idct_add : idct8_add)(dst, block, stride);
}

static inline void intra_block(uint8_t *dst, int16_t *block, int stride, int nnz)
{
    if (nnz)
        idct_add(dst, block, stride);
    else if (block[0])
        dc_add(dst, block, stride, 4);
}

static void idct_add16(uint8_t *dst, const int *block_offset, int16_t *block, int stride, const uint8_t nnzc[5 * 8])
{
    for (int i = 0; i < 16; i++)
        inter_block(dst + block_offset[i], block + i * 16, stride, nnzc[scan8[i]], 4);
}

static void idct8_add4(uint8_t *dst, const int *block_offset, int16_t *block, int stride, const uint8_t nnzc[5 * 8])
{
    for (int i = 0; i < 16; i += 4)
        inter_block(dst + block_offset[i], block + i * 16, stride, nnzc[scan8[i]], 8);
}

static void idct_add16intra(uint8_t *dst, const int *block_offset, int16_t *block, int stride,
                            const uint8_t nnzc[5 * 8])
{
    for (int i = 0; i < 16; i++)
        intra_block(dst + block_offset[i], block + i * 16, stride, nnzc[scan8[i]]);
}

static void idct_add8(uint8_t **dest, const int *block_offset, int16_t *block, int stride, const uint8_t nnzc[15 * 8])
{
    for (int j = 1; j < 3; j++)
        for (int i = j * 16; i < j * 16 + 4; i++)
            intra_block(dest[j - 1] + block_offset[i], block + i * 16, stride, nnzc[scan8[i]]);
}

void lumo_set_h264_idct_simd128(H264DSPContext *c, int chroma_format_idc)
{
    c->h264_idct_add = idct_add;
    c->h264_idct8_add = idct8_add;
    c->h264_idct_dc_add = idct_dc_add;
    c->h264_idct8_dc_add = idct8_dc_add;
    c->h264_idct_add16 = idct_add16;
    c->h264_idct8_add4 = idct8_add4;
    c->h264_idct_add16intra = idct_add16intra;
    if (chroma_format_idc <= 1)
        c->h264_idct_add8 = idct_add8;
}
