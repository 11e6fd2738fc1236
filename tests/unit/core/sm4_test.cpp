/*
 * Checks the SM4 block functions against published vectors. One key schedule serves both
 * directions, and each call transforms the 16-byte block in place, so the output of one call is
 * the input of the next.
 */
#include <gtest/gtest.h>

#include "sm4.h"
#include "test_support.h"

using lp_test::Bytes;
using lp_test::hex;

namespace {
// Const because the block calls overwrite their argument: each test encrypts a copy.
const Bytes kStandardKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                            0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
}

// The example of GB/T 32907-2016: key and plaintext 0123456789abcdeffedcba9876543210.
TEST(Sm4, StandardExampleEncryptsAndDecrypts) {
  LpSm4Key key;
  lp_sm4_key_schedule(kStandardKey.data(), &key);
  Bytes block = kStandardKey;
  lp_sm4_encrypt_block(&key, block.data());
  EXPECT_EQ(hex(block), "681edf34d206965e86b3e94f536e4246");
  lp_sm4_decrypt_block(&key, block.data());
  EXPECT_EQ(block, kStandardKey);
}

// The standard's second example: the same block encrypted 1,000,000 times.
TEST(Sm4, StandardMillionfoldExample) {
  LpSm4Key key;
  lp_sm4_key_schedule(kStandardKey.data(), &key);
  Bytes block = kStandardKey;
  for (int i = 0; i < 1000000; i++) lp_sm4_encrypt_block(&key, block.data());
  EXPECT_EQ(hex(block), "595298c7c6fd271f0402f804c33d3f66");
}
