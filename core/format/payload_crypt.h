// Which bytes of an FLV tag are protected, and SM4-ECB over them in place.
// Tag headers, sequence headers, NAL length fields and NAL header bytes stay
// clear, so an encrypted stream can be read and demultiplexed without the key.
// Encryption (for the stream tools) and decryption (in the core) walk the same
// blocks, so one is the exact inverse of the other.
#pragma once

#include <cstdint>

#include "sm4.h"

enum class LpCryptDirection { kEncrypt, kDecrypt };

void lp_crypt_tag(const LpSm4Key* key, LpCryptDirection direction, int tag_type, uint8_t* data,
                  uint32_t size);
