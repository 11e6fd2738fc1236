// The decryption key of a player: set at any time, used by the next tag completed.
#include <cstring>

#include "exports.h"
#include "player.h"

LP_EXPORT int lp_set_crypto_key(LpPlayer* player, const char* key) {
  size_t length = key ? std::strlen(key) : 0;
  if (length == 0) {
    player->decryption_on = 0;
    return 0;
  }
  // A key shorter than 16 bytes is padded with zero bytes; the page always sends 16.
  std::memset(player->key, 0, sizeof player->key);
  std::memcpy(player->key, key, length < 16 ? length : 16);
  lp_sm4_key_schedule(player->key, &player->round_keys);
  player->decryption_on = 1;
  return 0;
}
