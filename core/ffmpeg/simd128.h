/*
 * WebAssembly SIMD (simd128) versions of FFmpeg's hottest 8-bit decoding
 * kernels, written for LumoPlayer's core. Each file is named by the FFmpeg
 * function it replaces and gives the same bytes as FFmpeg's C code. The hook
 * patch calls these from FFmpeg's DSP initialisation when FFmpeg is built for
 * WebAssembly with -msimd128; other bit depths keep FFmpeg's C code.
 */
#ifndef LUMO_FFMPEG_SIMD128_H
#define LUMO_FFMPEG_SIMD128_H

#include "libavcodec/h264chroma.h"
#include "libavcodec/h264dsp.h"
#include "libavcodec/h264qpel.h"
#include "libavcodec/hevc/dsp.h"
#include "libavcodec/hevc/pred.h"

#ifdef __wasm_simd128__
#include <wasm_simd128.h>

/* An 8 x 8 block of bytes, the first eight bytes of each in[i], transposed:
 * out[k] holds column 2k in its low half and column 2k + 1 in its high half.
 * Transposing the columns back to rows is the same call. */
static inline void lumo_transpose8x8_u8(const v128_t in[8], v128_t out[4])
{
    v128_t t0 = wasm_i8x16_shuffle(in[0], in[1], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    v128_t t1 = wasm_i8x16_shuffle(in[2], in[3], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    v128_t t2 = wasm_i8x16_shuffle(in[4], in[5], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    v128_t t3 = wasm_i8x16_shuffle(in[6], in[7], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    v128_t u0 = wasm_i16x8_shuffle(t0, t1, 0, 8, 1, 9, 2, 10, 3, 11);
    v128_t u1 = wasm_i16x8_shuffle(t0, t1, 4, 12, 5, 13, 6, 14, 7, 15);
    v128_t u2 = wasm_i16x8_shuffle(t2, t3, 0, 8, 1, 9, 2, 10, 3, 11);
    v128_t u3 = wasm_i16x8_shuffle(t2, t3, 4, 12, 5, 13, 6, 14, 7, 15);
    out[0] = wasm_i32x4_shuffle(u0, u2, 0, 4, 1, 5);
    out[1] = wasm_i32x4_shuffle(u0, u2, 2, 6, 3, 7);
    out[2] = wasm_i32x4_shuffle(u1, u3, 0, 4, 1, 5);
    out[3] = wasm_i32x4_shuffle(u1, u3, 2, 6, 3, 7);
}

/* A shift amount that is not a constant, for a vector shift in a loop. LLVM 14
 * hoists the amount's splat out of the loop, no longer sees it is a splat there,
 * and turns every such shift into one scalar shift per lane (extract, shift,
 * replace); the empty asm keeps the amount in the loop body, where the shift
 * stays one instruction. */
static inline uint32_t lumo_shift(uint32_t n)
{
    __asm__ volatile("" : "+r"(n));
    return n;
}

/* Bytes 0-7 at p as 16-bit lanes. */
static inline v128_t lumo_load8_u16(const uint8_t *p)
{
    return wasm_u16x8_extend_low_u8x16(wasm_v128_load64_zero(p));
}

/* Lanes t ... t + 7 of the sixteen 16-bit lanes lo:hi: a horizontal filter's tap t
 * when lo and hi hold a row's pixels from the first tap on. */
#define LUMO_TAP16(lo, hi, t) wasm_i16x8_shuffle(lo, hi, t, t + 1, t + 2, t + 3, t + 4, t + 5, t + 6, t + 7)

/* Rows of `width` bytes (an even number up to 64) copied: a whole-pel
 * prediction. The C library's memcpy per row costs more than the copy. */
static inline void lumo_copy_rows(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                                  int height, int width)
{
    for (int y = 0; y < height; y++, src += src_stride, dst += dst_stride) {
        int x = 0;
        for (; x + 16 <= width; x += 16)
            wasm_v128_store(dst + x, wasm_v128_load(src + x));
        if (x + 8 <= width) {
            wasm_v128_store64_lane(dst + x, wasm_v128_load64_zero(src + x), 0);
            x += 8;
        }
        if (x + 4 <= width) {
            wasm_v128_store32_lane(dst + x, wasm_v128_load32_zero(src + x), 0);
            x += 4;
        }
        if (x < width)
            wasm_v128_store16_lane(dst + x, wasm_v128_load16_splat(src + x), 0);
    }
}

/* Eight rows of eight bytes from memory, transposed as above. */
static inline void lumo_load_transposed8x8_u8(const uint8_t *p, ptrdiff_t stride, v128_t out[4])
{
    v128_t rows[8];
    for (int i = 0; i < 8; i++)
        rows[i] = wasm_v128_load64_zero(p + i * stride);
    lumo_transpose8x8_u8(rows, out);
}

/* The other way: four vectors of two 8-byte rows each (rows 2k and 2k + 1 in
 * pairs[k]'s low and high halves, as the transpose gives them) stored as eight rows. */
static inline void lumo_store_row_pairs8x8_u8(uint8_t *p, ptrdiff_t stride, const v128_t pairs[4])
{
    for (int k = 0; k < 4; k++) {
        wasm_v128_store64_lane(p + 2 * k * stride, pairs[k], 0);
        wasm_v128_store64_lane(p + (2 * k + 1) * stride, pairs[k], 1);
    }
}
#endif

/* Set by the kernel checks only: FFmpeg's DSP set-up then keeps its C
 * functions, the reference each kernel is checked against. */
extern int lumo_simd128_off;

/* Called at the end of FFmpeg's own DSP initialisation (see wasm-build.patch). */
void lumo_h264chroma_init_simd128(H264ChromaContext *c, int bit_depth);
void lumo_h264qpel_init_simd128(H264QpelContext *c, int bit_depth);
void lumo_h264dsp_init_simd128(H264DSPContext *c, int bit_depth, int chroma_format_idc);
void lumo_hevc_dsp_init_simd128(HEVCDSPContext *c, int bit_depth);
void lumo_hevc_pred_init_simd128(HEVCPredContext *c, int bit_depth);

/* Each kernel file's setter: its 8-bit functions into the table. */
void lumo_set_h264_chroma_mc_simd128(H264ChromaContext *c);
void lumo_set_h264_qpel_simd128(H264QpelContext *c);
void lumo_set_h264_biweight_pixels_simd128(H264DSPContext *c);
void lumo_set_h264_loop_filter_simd128(H264DSPContext *c, int chroma_format_idc);
void lumo_set_h264_idct_simd128(H264DSPContext *c, int chroma_format_idc);
void lumo_set_hevc_pel_uni_w_pixels_simd128(HEVCDSPContext *c);
void lumo_set_hevc_sao_filter_simd128(HEVCDSPContext *c);
void lumo_set_hevc_idct_simd128(HEVCDSPContext *c);
void lumo_set_hevc_qpel_epel_simd128(HEVCDSPContext *c);
void lumo_set_hevc_loop_filter_simd128(HEVCDSPContext *c);
void lumo_set_hevc_add_residual_simd128(HEVCDSPContext *c);
void lumo_set_hevc_pred_angular_simd128(HEVCPredContext *c);

#endif
