// What an output is asked to be beyond its size: the command line's output options (--level,
// --quality, --depth, --compress) and what the picture's header knows of its colours, which lets
// a PNG of a grey or palette picture be written grey or with its palette.
#ifndef BRISEL_OUTPUT_CHOICES_HPP
#define BRISEL_OUTPUT_CHOICES_HPP

#include "command_line.hpp"
#include "tarsio/imagerows.h"

namespace brisel {

class OutputChoices {
 public:
  // The options for an output of the picture `rows` reads (its alpha field, its colours).
  OutputChoices(const Options& options, const ImageRows* rows);
  OutputChoices(const OutputChoices&) = delete;
  OutputChoices& operator=(const OutputChoices&) = delete;

  // For OpenImageOutputWithOptions and StartImageOutput; valid as long as this record.
  const ImageOutputOptions* options() const { return &options_; }

 private:
  ImageColours colours_{};
  ImageOutputOptions options_{};
};

}  // namespace brisel

#endif  // BRISEL_OUTPUT_CHOICES_HPP
