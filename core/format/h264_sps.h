// Reads the picture size from an H.264 sequence parameter set, for configuration
// records whose size FFmpeg's decoder does not report until it sees a picture.
#pragma once

#include <cstdint>

// `nal` is the SPS NAL unit with its header byte. False for anything it cannot read.
bool lp_h264_sps_size(const uint8_t* nal, int length, int* width, int* height);
// The size from the first SPS of an AVCDecoderConfigurationRecord.
bool lp_avc_record_size(const uint8_t* record, int length, int* width, int* height);
