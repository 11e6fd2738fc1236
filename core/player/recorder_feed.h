// The recorder's view of a tag: the piece of intake that, while recording, hands each
// tag's packets to the recorder before the demultiplexer runs. The packets keep
// the form FLV carries them in (length-prefixed frames, raw audio payloads).
#pragma once

#include <cstdint>

#include "demux.h"

// Parses one complete tag for the recorder and calls `sink` for its packet(s).
// Returns the sink's last result, or 0 when the tag yields nothing.
int lp_recorder_feed_tag(int type, const uint8_t* data, uint32_t size, uint32_t timestamp,
                         LpPacketHandler sink, void* user);
