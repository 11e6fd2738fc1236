// The two ways the video output draws, behind one table. Each driver keeps
// its own state in `LpOutput::driver_state` and calls only the host and the
// picture code; the output has already laid the picture out (out->layout).
#pragma once

struct LpOutput;
struct LpPicture;

struct LpOutputDriver {
  // Sets the driver up on the output's canvas; false when it cannot draw there.
  bool (*open)(LpOutput* out);
  void (*close)(LpOutput* out);
  void (*draw)(LpOutput* out, const LpPicture* picture);
  // The layout changed between pictures.
  void (*relayout)(LpOutput* out);
  bool (*redraw)(LpOutput* out);
  bool (*whole_picture)(LpOutput* out, LpPicture* whole);
  void (*clear)(LpOutput* out);
  bool wants_rgba;
};

extern const LpOutputDriver kLpGlDriver;
extern const LpOutputDriver kLpCanvas2dDriver;
