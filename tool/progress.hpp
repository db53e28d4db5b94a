// The progress line of long work (a batch of pictures, the rows of one large picture): done of
// total, the rate, the time left, on standard error, redrawn in place (a carriage return, at most
// ten times a second) and cleared at the end.
//
// It is shown when standard error is a terminal, or whatever standard error is with --progress;
// never with --quiet, and never on standard output.
#ifndef BRISEL_PROGRESS_HPP
#define BRISEL_PROGRESS_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "command_line.hpp"

namespace brisel {

class Progress {
 public:
  // Whether the line is shown at all follows from --progress, --quiet and standard error.
  explicit Progress(const Options& options);
  // The line is cleared if it is still shown.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts counting `total` units of `unit` ("rows", "pictures"; the text is not copied). The line
  // first appears once the work has lasted `after_seconds` (at once with --progress).
  void begin(int64_t total, const char* unit, double after_seconds = 0.0);
  // `done` more units are done; the line is redrawn when a tenth of a second has passed since it
  // was last drawn. advance(0) only redraws.
  void advance(int64_t done = 1);
  // Takes the line off standard error, so that other text can be printed; the next redraw brings
  // it back.
  void clear();
  // The work is over: the line is cleared and not drawn again.
  void end();

 private:
  using Clock = std::chrono::steady_clock;
  void draw(Clock::time_point now);

  bool enabled_;
  bool forced_;
  bool running_ = false;
  int64_t total_ = 0;
  int64_t done_ = 0;
  const char* unit_ = "";
  Clock::time_point start_;
  Clock::time_point next_draw_;
  size_t shown_width_ = 0;  // characters of the line on standard error now (0: none)
};

// The text of a progress line (without the carriage return): "57 of 200 pictures (28%), 31.5/s,
// 0:05 left". `seconds` is the time since the work began.
std::string ProgressText(int64_t done, int64_t total, const char* unit, double seconds);

}  // namespace brisel

#endif  // BRISEL_PROGRESS_HPP
