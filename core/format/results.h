// Every result code of the core, in one place and each value once: what entry
// points and callbacks return, and the failure codes that name why a stream
// cannot go on. A failure code arrives from the host's loader as lp_on_data's
// negative event code, or is the core's own; the error notice carries it to
// the host, which turns it into a typed error (web/src/errors.js mirrors
// these values).
#pragma once

#include <cstdint>

enum LpResult : int32_t {
  kLpOk = 0,
  kLpWrongState = -1,  // a call in the wrong state
  kLpTagSkipped = -2,  // a tag the demultiplexer cannot use: skipped, reading goes on

  // Why the connection failed (the host's loader says).
  kLpLoaderFailed = -10,       // no cause given: any negative code not below
  kLpConnectionRefused = -11,  // no server answered
  kLpConnectionLost = -12,     // the stream was cut while it played
  kLpStreamEnded = -13,        // the server ended the stream cleanly
  kLpHttpStatus = -14,         // an HTTP error status (lp_on_data's length carries it)
  kLpBadAddress = -15,         // the address cannot be opened
  // The core's name for a clean end of a live stream (one whose metadata gave
  // no duration): its source went away, as a publisher that drops does, and
  // may come back. A file played on demand that ends keeps kLpStreamEnded.
  kLpLiveEnded = -16,
  // The web view holds the stream's request back: the page has as many HTTP
  // streams to its server open as the web view opens connections to one
  // server (a warning, the host's finding alone: the core never sees it).
  kLpConnectionsHeld = -17,

  // The core's own findings.
  kLpDecoderFailed = -20,  // the video decoder cannot be opened for the stream
  kLpBadKey = -21,         // no picture decodes under the key set (a warning: playback goes on)
  kLpVideoStalled = -22,   // video data arrives but no picture is shown (a warning naming why)
  kLpAudioStalled = -23,   // audio data arrives but no sound is played (a warning naming why)
  kLpWorkerFailed = -24,   // the video worker died or failed: the page decodes (a warning)
  kLpFeedUnsupported = -25,  // the web view cannot decode the stream's new codec: the core does (a warning)
  kLpClocksApart = -26,    // video stamped seconds away from audio: re-based onto the audio clock (a warning)
  kLpQueueFull = -27,      // a packet queue passed its bound and shed packets (a warning: playback goes on)
  kLpOutOfMemory = -30,    // no memory for what must be kept (the host finds it too)
  kLpCoreLoadFailed = -31, // the host could not load the core itself (the host's finding alone)

  // Below -1000: a chunk's reading stops there.
  kLpNotStarted = -1001,    // data or packets while the player is not started
  kLpNotFlvStream = -1002,  // the stream does not begin with an FLV header
};

// A sink's result below -1000 stops reading the chunk at hand (the reader, the
// demultiplexer and the intake pass it up); anything else lets reading go on.
constexpr bool lp_stops_reading(int result) { return result < -1000; }

// A failure code as the core names it: the loader's known causes pass as
// they are, any other negative code (kLpLiveEnded included: only the core
// knows whether a stream is live) is a failure with no cause given.
constexpr int lp_loader_failure(int code) {
  return code <= kLpLoaderFailed && code >= kLpBadAddress ? code : kLpLoaderFailed;
}
