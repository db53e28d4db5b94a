// What an output is asked to be beyond its size.
#include "output_choices.hpp"

namespace brisel {

OutputChoices::OutputChoices(const Options& options, const ImageRows* rows) {
  DefaultImageOutputOptions(&options_);
  options_.alpha = ImageRowsAlpha(rows);
  options_.level = options.level;
  options_.quality = options.quality;
  options_.depth = options.depth;
  options_.run_length = options.run_length ? 1 : 0;
  // Every pixel of any rectangle of the picture is what the header says of the whole. Formats
  // with no use for it (all but PNG) ignore it.
  if (ImageRowsColours(rows, &colours_) != 0) options_.colours = &colours_;
}

}  // namespace brisel
