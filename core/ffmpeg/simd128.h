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

/* Called at the end of FFmpeg's own DSP initialisation (see hooks.patch). */
void lumo_h264chroma_init_simd128(H264ChromaContext *c, int bit_depth);
void lumo_h264qpel_init_simd128(H264QpelContext *c, int bit_depth);
void lumo_h264dsp_init_simd128(H264DSPContext *c, int bit_depth, int chroma_format_idc);
void lumo_hevc_dsp_init_simd128(HEVCDSPContext *c, int bit_depth);

/* Each kernel file's setter: its 8-bit functions into the table. */
void lumo_set_h264_chroma_mc_simd128(H264ChromaContext *c);
void lumo_set_h264_qpel_mc00_simd128(H264QpelContext *c);
void lumo_set_h264_biweight_pixels_simd128(H264DSPContext *c);
void lumo_set_h264_loop_filter_simd128(H264DSPContext *c, int chroma_format_idc);
void lumo_set_hevc_pel_uni_w_pixels_simd128(HEVCDSPContext *c);
void lumo_set_hevc_sao_filter_simd128(HEVCDSPContext *c);
void lumo_set_hevc_idct_simd128(HEVCDSPContext *c);

#endif
