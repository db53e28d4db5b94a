// One crop run: a picture, a rectangle (or many), and the outputs they go to.
#ifndef BRISEL_CROP_HPP
#define BRISEL_CROP_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "tarsio/imagerows.h"

namespace brisel {

// A crop as a command line gives it: the names, the four numbers as written (null when not
// given), and the options.
struct CropJob {
  const char* in_name = nullptr;
  const char* out_name = nullptr;
  const char* x = nullptr;
  const char* y = nullptr;
  const char* w = nullptr;
  const char* h = nullptr;
  Options options;
};

// The crop a parse of the classic template gives (`values`), with its options read.
CropJob CropJobOf(const ArgValue* values, const Options& options);

// The names of the files the job writes: its output's name for a single rectangle. A sheet's
// template (--grid, --rects) stands for the names it gives, which only the sheet tells.
std::vector<std::string> PlannedOutputs(const CropJob& job);

// Crops and writes; prints what the run has to say through TK_printf and returns the exit code
// (0, or 1 on every failure).
int RunCrop(const CropJob& job);

// A JPEG cropped into a JPEG without decoding it (--lossless).
int RunLosslessCrop(const CropJob& job);

// A rectangle of a picture, in 64 bits.
struct Rectangle {
  int64_t x, y, w, h;
};

// The rectangle a job names (-X, -Y, -W, -H, or --crop with --gravity; the whole picture without
// them) in the picture of `rows`, checked. Nothing when it does not fit, with the failure reported
// as the crop reports it (the picture's own failure first) and *exit_code set.
std::optional<Rectangle> JobRectangle(const CropJob& job, ImageRows* rows, int* exit_code);

}  // namespace brisel

#endif  // BRISEL_CROP_HPP
