/*
 * The entry points FFmpeg's DSP initialisation calls (see wasm-build.patch): the
 * simd128 kernels replace FFmpeg's C functions for 8-bit video only.
 */
#include "simd128.h"

/* Zero by default, which leaves the kernels on. It is read only while a context is being
   initialised, so changing it later does not alter function tables already filled. */
int lumo_simd128_off;

/* Has to run after FFmpeg has filled in its C functions, or they would overwrite the kernels. At
   other bit depths, such as 10, the table is left untouched. */
void lumo_h264chroma_init_simd128(H264ChromaContext *c, int bit_depth)
{
    if (bit_depth == 8 && !lumo_simd128_off)
        lumo_set_h264_chroma_mc_simd128(c);
}

void lumo_h264qpel_init_simd128(H264QpelContext *c, int bit_depth)
{
    if (bit_depth == 8 && !lumo_simd128_off)
        lumo_set_h264_qpel_simd128(c);
}

/* The loop filter and IDCT setters also take the chroma format; bi-weighting does not depend on
   it. */
void lumo_h264dsp_init_simd128(H264DSPContext *c, int bit_depth, int chroma_format_idc)
{
    if (bit_depth != 8 || lumo_simd128_off)
        return;
    lumo_set_h264_biweight_pixels_simd128(c);
    lumo_set_h264_loop_filter_simd128(c, chroma_format_idc);
    lumo_set_h264_idct_simd128(c, chroma_format_idc);
}

void lumo_hevc_dsp_init_simd128(HEVCDSPContext *c, int bit_depth)
{
    if (bit_depth != 8 || lumo_simd128_off)
        return;
    lumo_set_hevc_pel_uni_w_pixels_simd128(c);
    lumo_set_hevc_sao_filter_simd128(c);
    lumo_set_hevc_idct_simd128(c);
    lumo_set_hevc_qpel_epel_simd128(c);
    lumo_set_hevc_loop_filter_simd128(c);
    lumo_set_hevc_add_residual_simd128(c);
}

void lumo_hevc_pred_init_simd128(HEVCPredContext *c, int bit_depth)
{
    if (bit_depth == 8 && !lumo_simd128_off)
        lumo_set_hevc_pred_angular_simd128(c);
}
