// The audio output's pull. Decoding into the FIFO is added with playback; until
// then the output receives no samples and plays silence.
#include "exports.h"

LP_EXPORT int lp_audio_pull(LpPlayer*, float*, float*, int frames) { return frames < 0 ? -22 : 0; }
