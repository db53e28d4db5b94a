// One crop run: a picture, a rectangle (or many), and the outputs they go to.
#ifndef BRISEL_CROP_HPP
#define BRISEL_CROP_HPP

#include <string>
#include <vector>

#include "command_line.hpp"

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

// The names of the files the job writes: its output's name for a single rectangle.
std::vector<std::string> PlannedOutputs(const CropJob& job);

// Crops and writes; prints what the run has to say through TK_printf and returns the exit code
// (0, or 1 on every failure).
int RunCrop(const CropJob& job);

}  // namespace brisel

#endif  // BRISEL_CROP_HPP
