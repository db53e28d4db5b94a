// The progress line. It is drawn with a carriage return and blanks over the rest of the line
// before, so it needs nothing of a terminal beyond going back to the start of the line; the text
// stays well within 80 columns, so a carriage return always reaches its start.
#include "progress.hpp"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "jobs.hpp"

namespace brisel {

namespace {

// The line is redrawn at most this often.
constexpr auto kRedraw = std::chrono::milliseconds(100);

// "0:05", "12:34", "1:02:03".
std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds > 359999) seconds = 359999;  // 99:59:59
  auto whole = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64, whole / 3600,
                  whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64, whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string ProgressText(int64_t done, int64_t total, const char* unit, double seconds) {
  char text[160];
  int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  int length = std::snprintf(text, sizeof text, "brisel: %" PRId64 " of %" PRId64 " %s (%d%%)",
                             done, total, unit, percent);
  std::string line(text, length > 0 ? static_cast<size_t>(length) : 0);
  if (done <= 0 || seconds <= 0) return line;
  double rate = static_cast<double>(done) / seconds;
  std::snprintf(text, sizeof text, rate < 10 ? ", %.1f/s" : ", %.0f/s", rate);
  line += text;
  if (done < total) line += ", " + clock_text(static_cast<double>(total - done) / rate) + " left";
  return line;
}

Progress::Progress(const Options& options)
    : enabled_(!options.quiet && (options.progress || ErrorStreamIsTerminal())),
      forced_(options.progress) {}

Progress::~Progress() {
  end();
}

void Progress::begin(int64_t total, const char* unit, double after_seconds) {
  if (!enabled_) return;
  running_ = true;
  total_ = total;
  done_ = 0;
  unit_ = unit;
  start_ = Clock::now();
  if (forced_) after_seconds = 0;
  next_draw_ = start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(after_seconds));
  if (after_seconds <= 0) draw(start_);
}

void Progress::advance(int64_t done) {
  done_ += done;
  if (!running_) return;
  Clock::time_point now = Clock::now();
  if (now < next_draw_) return;
  draw(now);
}

void Progress::draw(Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = "\r" + ProgressText(done_, total_, unit_, seconds);
  size_t width = line.size() - 1;
  if (width < shown_width_) line.append(shown_width_ - width, ' ');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  shown_width_ = width;
  next_draw_ = now + kRedraw;
}

void Progress::clear() {
  if (shown_width_ == 0) return;
  std::string blank = "\r" + std::string(shown_width_, ' ') + "\r";
  std::fwrite(blank.data(), 1, blank.size(), stderr);
  std::fflush(stderr);
  shown_width_ = 0;
}

void Progress::end() {
  clear();
  running_ = false;
}

}  // namespace brisel
