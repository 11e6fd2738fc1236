// SM4 block cipher (GB/T 32907-2016), ECB blocks only.
#pragma once

#include <cstdint>

struct LpSm4Key {
  uint32_t round_keys[32];
};

void lp_sm4_key_schedule(const uint8_t key[16], LpSm4Key* out);
// In place; decryption runs the round keys in reverse order.
void lp_sm4_encrypt_block(const LpSm4Key* key, uint8_t block[16]);
void lp_sm4_decrypt_block(const LpSm4Key* key, uint8_t block[16]);
