// Many rectangles of one picture in one pass: each row read goes to the cuts that cross it; small
// cuts are gathered and written whole by workers, large ones written row by row; the outputs are
// put in place together once all are complete.
#include "tarsio/imagecuts.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/format_table.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/detail/output_options.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/picture_output.hpp"
#include "tarsio/detail/pipeline.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

namespace detail = tarsio::detail;
using detail::fail;

constexpr const char kOutside[] = "Cut %d (%s) of %d x %d at %d,%d does not lie inside the picture";
constexpr const char kOffCanvas[] = "Cut %d (%s) does not lie on its canvas of %d x %d at %d,%d";
constexpr const char kNoFolder[] = "Couldn't make the folder %s (%s)";
#if defined(_WIN32)
constexpr const char kSeparators[] = "/\\";
#else
constexpr const char kSeparators[] = "/";
#endif
constexpr const char kOrders[] =
    "Cut %d (%s) takes its rows in another order than the outputs before it";

// A cut of at most this many bytes of pixels is gathered in memory and written whole once
// complete; a larger one is written row by row as its rows come.
constexpr uint64_t kGatheredBytes = uint64_t{16} << 20;
// What the cuts complete and waiting for a worker may hold together.
constexpr uint64_t kWaitingBytes = uint64_t{8} << 20;

// One cut, and its output.
struct Cut {
  ImageCut spec{};
  std::string name;
  int32_t out_width = 0;
  int32_t out_height = 0;
  int32_t region_width = 0;  // the region turned back
  int32_t region_height = 0;
  bool gathered = false;
  int32_t rows_left = 0;           // rows of the region not yet delivered
  detail::Buffer<uint8_t> pixels;  // gathered: the canvas; written row by row: one canvas row
  detail::PictureOutput output;
  // The output's failure: its messages, and what the system said.
  bool failed = false;
  int32_t code = 0;
  std::string text;
  std::string reason;
};

// A cut complete and waiting to be written whole, on a worker.
struct Job {
  size_t cut = 0;
  uint64_t bytes = 0;
};

}  // namespace

struct ImageCuts {
  ImageRows* rows = nullptr;
  detail::Colours colours;  // what the options said of the picture's colours
  // The folders made for outputs, in the order they were made; removed again unless the outputs
  // are put in place.
  std::mutex folders_lock;
  std::vector<std::string> folders;
  detail::OutputOptions options;
  std::vector<std::unique_ptr<Cut>> cuts;
  // The error state when the set was made, which a failure's text follows.
  std::string start_text;
  int32_t failed_cut = -1;
  int32_t failed_code = 0;
  std::string failed_text;
  std::string failed_reason;
  bool committed = false;
  bool verify = true;  // the whole file read and checked
};

namespace {

// One step of an output, its failures captured for the cut (and nothing else of the process's
// error state touched, whichever thread runs it).
template <typename Step>
void output_step(Cut& cut, Step&& step) {
  detail::CapturedFailure capture;
  bool good = detail::guarded([&] { return step(); });
  if (good || cut.failed) return;
  cut.failed = true;
  cut.code = capture.failed() ? capture.code() : TK_ERR_FAIL;
  cut.text = capture.text();
  cut.reason = cut.output.system_reason();
}

// Reports a file step that failed (as the checked file calls say it).
bool report(detail::FileStep step, const Cut& cut) {
  return detail::report_file_failure(step, step == detail::FileStep::kWrite ? nullptr : cut.name.c_str());
}

// Starts an output; its failure is reported for the cut.
bool started(Cut& cut, detail::PictureOutput::Status status) {
  if (status == detail::PictureOutput::Status::kNotOpened) return report(detail::FileStep::kOpen, cut);
  return status == detail::PictureOutput::Status::kOpen;
}

// Makes the folders a name needs that are missing ("a/b/c.png" needs "a" and "a/b"), keeping them
// in the set's list. False with the failure reported when one cannot be made.
bool make_folders(ImageCuts& set, const char* path) {
  std::lock_guard<std::mutex> guard(set.folders_lock);
  std::string name = path;
  for (size_t at = name.find_first_of(kSeparators, 1); at != std::string::npos;
       at = name.find_first_of(kSeparators, at + 1)) {
    std::string folder = name.substr(0, at);
    if (tarsio::platform::is_directory(folder.c_str())) continue;
    if (tarsio::platform::mkdir(folder.c_str()) != 0 &&
        !tarsio::platform::is_directory(folder.c_str())) {
      int error = errno;
      fail(TK_ERR_FAIL, kNoFolder, folder.c_str(), std::strerror(error));
      return false;
    }
    set.folders.push_back(folder);
  }
  return true;
}

// Writes a gathered cut whole (on a worker) and closes it under its temporary name.
void write_whole(ImageCuts& set, Cut& cut, detail::OutputOptions options) {
  options.one_thread = true;
  output_step(cut, [&] {
    detail::ChosenFile chosen = detail::choose_format(cut.name.c_str());
    if (chosen.file != nullptr && !chosen.standard && !make_folders(set, chosen.file)) return false;
    if (!started(cut, cut.output.create(chosen, cut.name.c_str(), cut.out_width, cut.out_height,
                                        options))) {
      return false;
    }
    Image32 picture{cut.out_width, cut.out_height, options.alpha, cut.pixels.data()};
    cut.output.put_picture(picture);
    auto step = cut.output.finish(false);
    return !step || report(*step, cut);
  });
  cut.pixels.release();
}

class Runner {
 public:
  explicit Runner(ImageCuts& set) : set_(set), rows_(set.rows) {}
  int32_t run();

 private:
  bool open_large(int32_t* order);
  void deliver(Cut& cut, int32_t row, const uint8_t* pixels);
  void complete(size_t index);
  bool any_failed() const;
  int32_t output_failed();

  ImageCuts& set_;
  ImageRows* rows_;
  std::unique_ptr<detail::Pipeline<Job>> workers_;
  std::vector<Job> slots_;
  uint64_t waiting_ = 0;
  detail::Buffer<uint8_t> zeros_;  // a canvas row of nothing, for outputs that take rows in order
};

bool Runner::any_failed() const {
  for (const auto& cut : set_.cuts) {
    if (cut->failed) return true;
  }
  return false;
}

// Opens every cut written row by row: they decide the order the rows come in.
bool Runner::open_large(int32_t* order) {
  *order = IMAGE_ROWS_ANY_ORDER;
  size_t widest = 0;
  for (size_t i = 0; i < set_.cuts.size(); ++i) {
    Cut& cut = *set_.cuts[i];
    if (cut.gathered) continue;
    output_step(cut, [&] {
      detail::ChosenFile chosen = detail::choose_format(cut.name.c_str());
      if (chosen.file != nullptr && !chosen.standard && !make_folders(set_, chosen.file)) {
        return false;
      }
      cut.output.open(chosen, cut.name.c_str());
      // Among many, an output written row by row takes no threads of its own: the memory of the
      // outputs open at once stays that of their rows and a block each.
      detail::OutputOptions options = set_.options;
      options.one_thread = set_.cuts.size() > 1;
      if (!started(cut, cut.output.start(cut.out_width, cut.out_height, options))) return false;
      auto takes = static_cast<int32_t>(cut.output.order());
      if (takes != IMAGE_ROWS_ANY_ORDER) {
        if (*order != IMAGE_ROWS_ANY_ORDER && takes != *order) {
          return static_cast<bool>(fail(TK_ERR_FAIL, kOrders, static_cast<int>(i), cut.name.c_str()));
        }
        *order = takes;
      }
      auto row_bytes = detail::pixel_bytes(cut.out_width, 1, detail::kPixelBytes);
      if (!row_bytes) throw detail::OutOfMemory{};
      cut.pixels.allocate_or_throw(*row_bytes);
      std::memset(cut.pixels.data(), 0, cut.pixels.size());
      widest = std::max(widest, *row_bytes);
      return true;
    });
    if (cut.failed) return false;
  }
  if (widest != 0) {
    zeros_.allocate_or_throw(widest);
    std::memset(zeros_.data(), 0, widest);
  }
  return true;
}

void Runner::deliver(Cut& cut, int32_t row, const uint8_t* pixels) {
  const ImageCut& spec = cut.spec;
  const uint8_t* region = pixels + static_cast<size_t>(spec.x) * detail::kPixelBytes;
  const size_t out_width = static_cast<size_t>(cut.out_width);
  const size_t pixel = detail::kPixelBytes;
  const int32_t offset = row - spec.y;
  if (cut.gathered) {
    if (!cut.pixels) {
      // The canvas is taken when its first row comes, cleared where the region does not cover it.
      auto bytes = detail::pixel_bytes(cut.out_width, cut.out_height, detail::kPixelBytes);
      if (!bytes) throw detail::OutOfMemory{};
      cut.pixels.allocate_or_throw(*bytes);
      if (cut.region_width != cut.out_width || cut.region_height != cut.out_height) {
        std::memset(cut.pixels.data(), 0, cut.pixels.size());
      }
    }
    if (spec.rotated == 0) {
      size_t at = static_cast<size_t>(spec.at_y + offset) * out_width + static_cast<size_t>(spec.at_x);
      std::memcpy(cut.pixels.data() + at * pixel, region, static_cast<size_t>(spec.width) * pixel);
      return;
    }
    // Stored turned clockwise: this stored row is one column of the picture turned back, its
    // stored pixels from that column's bottom up.
    const size_t column = static_cast<size_t>(spec.at_x + offset);
    for (int32_t stored = 0; stored < spec.width; ++stored) {
      size_t out_row = static_cast<size_t>(spec.at_y + spec.width - 1 - stored);
      std::memcpy(cut.pixels.data() + (out_row * out_width + column) * pixel,
                  region + static_cast<size_t>(stored) * pixel, pixel);
    }
    return;
  }
  if (cut.failed) return;
  output_step(cut, [&] {
    const uint8_t* out = region;
    if (cut.out_width != spec.width) {
      std::memcpy(cut.pixels.data() + static_cast<size_t>(spec.at_x) * pixel, region,
                  static_cast<size_t>(spec.width) * pixel);
      out = cut.pixels.data();
    }
    // An output that takes its rows in order has the canvas rows before the region first.
    int32_t target = spec.at_y + offset;
    while (cut.output.order() != detail::RowOrder::kAny && cut.output.next_row() != target &&
           cut.output.next_row() >= 0 && !cut.output.failed()) {
      cut.output.put_row(cut.output.next_row(), zeros_.data());
    }
    cut.output.put_row(target, out);
    return !cut.output.failed() || report(detail::FileStep::kWrite, cut);
  });
}

void Runner::complete(size_t index) {
  Cut& cut = *set_.cuts[index];
  if (!cut.gathered) {
    output_step(cut, [&] {
      auto step = cut.output.finish(false);
      return !step || report(*step, cut);
    });
    return;
  }
  // Written whole by a worker, once the cuts waiting leave room for it.
  uint64_t bytes = cut.pixels.size();
  while (waiting_ != 0 && waiting_ + bytes > kWaitingBytes && workers_->retire_one()) {
  }
  waiting_ += bytes;
  Job& job = workers_->current();
  job.cut = index;
  job.bytes = bytes;
  workers_->submit(false);
}

// The first output that failed, as the set reports it.
int32_t Runner::output_failed() {
  for (size_t i = 0; i < set_.cuts.size(); ++i) {
    Cut& cut = *set_.cuts[i];
    if (!cut.failed) continue;
    set_.failed_cut = static_cast<int32_t>(i);
    set_.failed_code = cut.code;
    set_.failed_text = set_.start_text + cut.text;
    set_.failed_reason = cut.reason;
    // Into the error state too, as every failing library call reports.
    fail(cut.code, "%s", cut.text.c_str());
    break;
  }
  return IMAGE_CUTS_OUTPUT;
}

int32_t Runner::run() {
  const std::vector<std::unique_ptr<Cut>>& cuts = set_.cuts;
  int32_t order = IMAGE_ROWS_ANY_ORDER;
  bool writing = open_large(&order);
  // The workers that write the gathered cuts: the cores but this one (which reads the picture),
  // with a few more jobs in flight; with one core they are written here.
  unsigned cores = tarsio::platform::usable_cores();
  unsigned threads = cores > 1 ? cores - 1 : 0;
  slots_.resize(threads + 2);
  detail::OutputOptions options = set_.options;
  workers_ = std::make_unique<detail::Pipeline<Job>>(
      std::span<Job>(slots_), threads,
      [this, options](Job& job, unsigned) { write_whole(set_, *set_.cuts[job.cut], options); },
      [this](Job& job) { waiting_ -= job.bytes; });

  if (SetImageRowsOrder(rows_, order) == 0) return IMAGE_CUTS_PICTURE;
  // Only the columns some cut keeps need be decoded.
  int32_t first = INT32_MAX, end = 0;
  for (const auto& cut : cuts) {
    first = std::min(first, cut->spec.x);
    end = std::max(end, cut->spec.x + cut->spec.width);
  }
  if (!cuts.empty()) SetImageRowsColumns(rows_, first, end - first);

  // The cuts in the order the rows reach them, from the top and from the bottom.
  std::vector<size_t> by_top(cuts.size()), by_bottom(cuts.size());
  for (size_t i = 0; i < cuts.size(); ++i)
    by_top[i] = by_bottom[i] = i;
  auto top = [&](size_t i) { return cuts[i]->spec.y; };
  auto bottom = [&](size_t i) { return cuts[i]->spec.y + cuts[i]->spec.height - 1; };
  std::stable_sort(by_top.begin(), by_top.end(), [&](size_t a, size_t b) { return top(a) < top(b); });
  std::stable_sort(by_bottom.begin(), by_bottom.end(),
                   [&](size_t a, size_t b) { return bottom(a) > bottom(b); });

  detail::Buffer<uint8_t> row;
  auto row_bytes = detail::pixel_bytes(ImageRowsWidth(rows_), 1, detail::kPixelBytes);
  if (writing && (!row_bytes || !row.allocate(std::max<size_t>(*row_bytes, 1)))) {
    writing = false;
    if (!cuts.empty()) output_step(*cuts[0], [] { return static_cast<bool>(fail(TK_ERR_NOMEM, "%s", detail::kOutOfMemory)); });
  }
  std::vector<size_t> active;
  size_t entered = 0;
  const bool downwards = NextImageRow(rows_) == 0;
  const std::vector<size_t>& entering = downwards ? by_top : by_bottom;
  bool picture_good = true;
  try {
    for (int32_t r = NextImageRow(rows_); r >= 0; r = NextImageRow(rows_)) {
      // Without the check, reading stops once every cut has all its rows.
      if (!set_.verify && writing && entered == entering.size() && active.empty()) break;
      while (entered < entering.size() && (downwards ? top(entering[entered]) : bottom(entering[entered])) == r)
        active.push_back(entering[entered++]);
      bool wanted = writing && !active.empty();
      if (ReadImageRow(rows_, wanted ? row.data() : nullptr) == 0) {
        picture_good = false;
        break;
      }
      if (!wanted) continue;
      for (size_t k = 0; k < active.size();) {
        size_t index = active[k];
        Cut& cut = *cuts[index];
        deliver(cut, r, row.data());
        if (--cut.rows_left == 0) {
          complete(index);
          active[k] = active.back();
          active.pop_back();
        } else {
          ++k;
        }
      }
      if (any_failed()) writing = false;  // the rest of the picture is only checked
    }
  } catch (const detail::OutOfMemory&) {
    if (!cuts.empty()) output_step(*cuts[0], [] { return static_cast<bool>(fail(TK_ERR_NOMEM, "%s", detail::kOutOfMemory)); });
  }
  // The rest of the picture is checked whatever happened to the outputs: a damaged picture is
  // reported first, as loading it whole would have reported it.
  bool checked = picture_good &&
                 ((!set_.verify && entered == entering.size() && active.empty()) ||
                  FinishImageRows(rows_) != 0);
  workers_->finish();
  if (!checked) return IMAGE_CUTS_PICTURE;
  if (any_failed()) return output_failed();
  // Every output is complete: all are put in place, or none.
  std::vector<tarsio::platform::ReplacementFile*> files;
  files.reserve(cuts.size());
  for (const auto& cut : cuts)
    files.push_back(&cut->output.file());
  size_t failed = 0;
  if (!tarsio::platform::commit_all(files.data(), files.size(), &failed)) {
    int error = errno;
    Cut& cut = *cuts[failed];
    output_step(cut, [&] { return report(detail::FileStep::kReplace, cut); });
    cut.reason = detail::system_reason_text(cut.name.c_str(), error);
    return output_failed();
  }
  set_.committed = true;
  return IMAGE_CUTS_OK;
}

}  // namespace

extern "C" {

ImageCuts* NewImageCuts(ImageRows* rows, const ImageOutputOptions* options) {
  return detail::guarded([&]() -> ImageCuts* {
    auto set = std::make_unique<ImageCuts>();
    set->start_text = gErrorText;
    set->rows = rows;
    set->options = detail::options_of(options, set->colours);
    return set.release();
  });
}

int AddImageCut(ImageCuts* set, const ImageCut* spec) {
  return detail::guarded([&]() -> int {
    const int index = static_cast<int>(set->cuts.size());
    const char* shown = spec->name != nullptr ? spec->name : "(null)";
    int64_t width = ImageRowsWidth(set->rows), height = ImageRowsHeight(set->rows);
    int64_t x = spec->x, y = spec->y, w = spec->width, h = spec->height;
    if (spec->name == nullptr || x < 0 || y < 0 || w < 1 || h < 1 || x + w > width ||
        y + h > height) {
      return fail(TK_ERR_FAIL, kOutside, index, shown, spec->width, spec->height, spec->x, spec->y);
    }
    auto cut = std::make_unique<Cut>();
    cut->spec = *spec;
    cut->name = spec->name;
    cut->region_width = spec->rotated != 0 ? spec->height : spec->width;
    cut->region_height = spec->rotated != 0 ? spec->width : spec->height;
    cut->out_width = spec->canvas_width > 0 ? spec->canvas_width : cut->region_width;
    cut->out_height = spec->canvas_height > 0 ? spec->canvas_height : cut->region_height;
    int64_t at_x = spec->at_x, at_y = spec->at_y;
    if ((spec->canvas_width > 0) != (spec->canvas_height > 0) || at_x < 0 || at_y < 0 ||
        at_x + cut->region_width > cut->out_width || at_y + cut->region_height > cut->out_height) {
      return fail(TK_ERR_FAIL, kOffCanvas, index, shown, cut->out_width, cut->out_height, spec->at_x,
                  spec->at_y);
    }
    uint64_t bytes = static_cast<uint64_t>(cut->out_width) * static_cast<uint64_t>(cut->out_height) * 4;
    // A rotated cut's rows come as columns: it is gathered whatever its size.
    cut->gathered = spec->rotated != 0 || bytes <= kGatheredBytes;
    cut->rows_left = spec->height;
    set->cuts.push_back(std::move(cut));
    return 1;
  });
}

void SetImageCutsVerify(ImageCuts* set, int verify) {
  set->verify = verify != 0;
}

int32_t RunImageCuts(ImageCuts* set) {
  return detail::guarded([&]() -> int32_t {
    Runner runner(*set);
    return runner.run();
  });
}

int32_t ImageCutsFailedCut(const ImageCuts* set) {
  return set->failed_cut;
}

int32_t ImageCutsErrorCode(const ImageCuts* set) {
  return set->failed_code;
}

const char* ImageCutsErrorText(const ImageCuts* set) {
  return set->failed_text.c_str();
}

const char* ImageCutsSystemReason(const ImageCuts* set) {
  return set->failed_reason.c_str();
}

void FreeImageCuts(ImageCuts* set) {
  if (set == nullptr) return;
  if (!set->committed) {
    for (const auto& cut : set->cuts)
      cut->output.abandon();
    // The folders made for them go too, the last made first (one that holds anything stays).
    for (auto folder = set->folders.rbegin(); folder != set->folders.rend(); ++folder)
      tarsio::platform::rmdir(folder->c_str());
  }
  delete set;
}

}  // extern "C"
