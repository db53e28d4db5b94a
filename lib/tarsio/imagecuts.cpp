// Many rectangles of one picture in one pass: each row read goes to the cuts that cross it; small
// cuts are gathered and written whole by workers, large ones written row by row; the outputs are
// put in place together once all are complete.
#include "tarsio/imagecuts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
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
// What the gathered cuts may hold together: those being filled, those complete and waiting for a
// worker, and the strips kept for reuse. A row of 256 x 256 tiles across a picture 30000 wide is
// 30 MiB: the next row of tiles fills while the workers write this one. When the budget is
// spent, the reading waits (working a cut itself) until a cut has been written; a single cut
// larger than the budget is still taken when nothing else waits.
constexpr uint64_t kGatheringBytes = uint64_t{32} << 20;
// A gathered cut's canvas is held in strips of rows of about this size, each taken when its first
// row comes: a row of tiles holds only what has been read of it, not its whole size at once.
constexpr size_t kStripBytes = size_t{64} << 10;
// The most workers: each holds an output's buffers and its writer's state while it writes (some
// 2.5 MiB for a PNG, libdeflate's compressors most of it). On many cores the reading is the slower
// part: 13 924 PNG tiles of a 30000 x 30000 PNG took the same time with 5 workers as with 8, in
// 61 MiB rather than 66.
constexpr unsigned kMostWorkers = 5;

// One cut, and its output.
struct Cut {
  ImageCut spec{};
  std::string name;
  int32_t out_width = 0;
  int32_t out_height = 0;
  int32_t region_width = 0;  // the region turned back
  int32_t region_height = 0;
  bool gathered = false;
  int32_t rows_left = 0;  // rows of the region not yet delivered
  // Gathered: the canvas, in strips of `strip_rows` rows (the last one may be shorter), each
  // taken when a row of it first comes.
  std::vector<detail::Buffer<uint8_t>> strips;
  int32_t strip_rows = 0;
  detail::Buffer<uint8_t> pixels;  // written row by row: one canvas row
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
  return detail::report_file_failure(step,
                                     step == detail::FileStep::kWrite ? nullptr : cut.name.c_str());
}

// Starts an output; its failure is reported for the cut.
bool started(Cut& cut, detail::PictureOutput::Status status) {
  if (status == detail::PictureOutput::Status::kNotOpened)
    return report(detail::FileStep::kOpen, cut);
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

// Writes a gathered cut whole (on a worker) and closes it under its temporary name. Its strips
// stay, for the reading to take back.
void write_whole(ImageCuts& set, Cut& cut, detail::OutputOptions options) {
  options.one_thread = true;
  output_step(cut, [&] {
    detail::ChosenFile chosen = detail::choose_format(cut.name.c_str());
    if (chosen.file != nullptr && !chosen.standard && !make_folders(set, chosen.file)) return false;
    if (!started(cut, cut.output.create(chosen, cut.name.c_str(), cut.out_width, cut.out_height,
                                        options))) {
      return false;
    }
    // Every strip is there: each row of the region has come, and a canvas larger than its region
    // took all of its strips with its first row.
    const size_t row_bytes = static_cast<size_t>(cut.out_width) * detail::kPixelBytes;
    const bool bottom_up = chosen.format->bottom_up;
    for (int32_t i = 0; i < cut.out_height; ++i) {
      int32_t row = bottom_up ? cut.out_height - 1 - i : i;
      const detail::Buffer<uint8_t>& strip = cut.strips[static_cast<size_t>(row / cut.strip_rows)];
      cut.output.put_row(row, strip.data() + static_cast<size_t>(row % cut.strip_rows) * row_bytes);
    }
    auto step = cut.output.finish(false);
    return !step || report(*step, cut);
  });
}

class Runner {
 public:
  explicit Runner(ImageCuts& set) : set_(set), rows_(set.rows) {}
  int32_t run();

 private:
  bool open_large(int32_t* order);
  void deliver(Cut& cut, int32_t row, const uint8_t* pixels);
  uint8_t* canvas_row(Cut& cut, int32_t row);
  void take_strip(Cut& cut, size_t strip);
  void give_back(Cut& cut);
  void complete(size_t index);
  bool any_failed() const;
  int32_t output_failed();

  ImageCuts& set_;
  ImageRows* rows_;
  // The strips of the gathered cuts: bytes held by cuts being filled or waiting to be written,
  // and strips given back after a write, by size, to be taken again.
  uint64_t held_ = 0;
  uint64_t kept_ = 0;
  std::unordered_map<size_t, std::vector<detail::Buffer<uint8_t>>> spare_;
  std::vector<Job> slots_;
  std::atomic<bool> worker_failed_{false};  // a worker's output failed
  detail::Buffer<uint8_t> zeros_;  // a canvas row of nothing, for outputs that take rows in order
  // Last, so that its threads stop before anything they use goes.
  std::unique_ptr<detail::Pipeline<Job>> workers_;
};

bool Runner::any_failed() const {
  for (const auto& cut : set_.cuts) {
    if (cut->failed) return true;
  }
  return false;
}

// A strip for rows of a gathered cut, within the budget: one of its size given back, or a new one
// once the strips kept and the cuts written leave room for it.
void Runner::take_strip(Cut& cut, size_t strip) {
  const size_t row_bytes = static_cast<size_t>(cut.out_width) * detail::kPixelBytes;
  const int32_t first = static_cast<int32_t>(strip) * cut.strip_rows;
  const size_t bytes =
      static_cast<size_t>(std::min(cut.strip_rows, cut.out_height - first)) * row_bytes;
  detail::Buffer<uint8_t>& into = cut.strips[strip];
  for (;;) {
    auto spare = spare_.find(bytes);
    if (spare != spare_.end() && !spare->second.empty()) {
      into = std::move(spare->second.back());
      spare->second.pop_back();
      kept_ -= bytes;
      break;
    }
    if (held_ + kept_ + bytes <= kGatheringBytes) {
      into.allocate_or_throw(bytes);
      break;
    }
    // The cuts already written give their strips back; strips of other sizes go.
    workers_->retire_done();
    spare = spare_.find(bytes);
    if (spare != spare_.end() && !spare->second.empty()) continue;
    spare_.clear();
    kept_ = 0;
    if (held_ + bytes <= kGatheringBytes) continue;
    // Nothing to reuse: wait for the oldest cut to be written (working cuts meanwhile), or, with
    // none waiting, take the strip anyway.
    if (!workers_->retire_one()) {
      into.allocate_or_throw(bytes);
      break;
    }
  }
  held_ += bytes;
  if (cut.region_width != cut.out_width || cut.region_height != cut.out_height) {
    std::memset(into.data(), 0, bytes);
  }
}

// Where canvas row `row` of a gathered cut goes. A canvas larger than its region takes every
// strip with its first row: rows the region leaves out are never delivered.
uint8_t* Runner::canvas_row(Cut& cut, int32_t row) {
  const size_t row_bytes = static_cast<size_t>(cut.out_width) * detail::kPixelBytes;
  if (cut.strips.empty()) {
    cut.strip_rows = static_cast<int32_t>(
        std::clamp<size_t>(kStripBytes / row_bytes, 1, static_cast<size_t>(cut.out_height)));
    cut.strips.resize(static_cast<size_t>((cut.out_height + cut.strip_rows - 1) / cut.strip_rows));
    if (cut.region_width != cut.out_width || cut.region_height != cut.out_height) {
      for (size_t s = 0; s < cut.strips.size(); ++s)
        take_strip(cut, s);
    }
  }
  auto strip = static_cast<size_t>(row / cut.strip_rows);
  if (!cut.strips[strip]) take_strip(cut, strip);
  return cut.strips[strip].data() + static_cast<size_t>(row % cut.strip_rows) * row_bytes;
}

// A written cut's strips, kept for the cuts that come next (on the reading's thread).
void Runner::give_back(Cut& cut) {
  for (detail::Buffer<uint8_t>& strip : cut.strips) {
    if (!strip) continue;
    size_t bytes = strip.size();
    held_ -= bytes;
    try {
      spare_[bytes].push_back(std::move(strip));
      kept_ += bytes;
    } catch (const std::bad_alloc&) {
      strip.release();  // not kept: memory is short
    }
  }
  cut.strips.clear();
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
          return static_cast<bool>(
              fail(TK_ERR_FAIL, kOrders, static_cast<int>(i), cut.name.c_str()));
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
  const size_t pixel = detail::kPixelBytes;
  const int32_t offset = row - spec.y;
  if (cut.gathered) {
    if (spec.rotated == 0) {
      uint8_t* out = canvas_row(cut, spec.at_y + offset);
      std::memcpy(out + static_cast<size_t>(spec.at_x) * pixel, region,
                  static_cast<size_t>(spec.width) * pixel);
      return;
    }
    // Stored turned clockwise: this stored row is one column of the picture turned back, its
    // stored pixels from that column's bottom up.
    const size_t column = static_cast<size_t>(spec.at_x + offset);
    for (int32_t stored = 0; stored < spec.width; ++stored) {
      uint8_t* out = canvas_row(cut, spec.at_y + spec.width - 1 - stored);
      std::memcpy(out + column * pixel, region + static_cast<size_t>(stored) * pixel, pixel);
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
  // Written whole by a worker; its strips are held until then (the budget counts them already).
  Job& job = workers_->current();
  job.cut = index;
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
  // The workers that write the gathered cuts: the cores but this one (which reads the picture,
  // and writes cuts too while the budget keeps it waiting); with one core they are written here.
  // Every gathered cut may wait in the pipeline at once: its memory is the budget's to bound.
  unsigned cores = tarsio::platform::usable_cores();
  unsigned threads = std::min(cores > 1 ? cores - 1 : 0, kMostWorkers);
  size_t gathered = 0;
  for (const auto& cut : cuts)
    gathered += cut->gathered ? 1 : 0;
  slots_.resize(std::max<size_t>(gathered + 1, 2));
  detail::OutputOptions options = set_.options;
  workers_ = std::make_unique<detail::Pipeline<Job>>(
      std::span<Job>(slots_), threads,
      [this, options](Job& job, unsigned) {
        Cut& cut = *set_.cuts[job.cut];
        write_whole(set_, cut, options);
        if (cut.failed) worker_failed_.store(true, std::memory_order_relaxed);
      },
      [this](Job& job) { give_back(*set_.cuts[job.cut]); }, true);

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
  std::stable_sort(by_top.begin(), by_top.end(),
                   [&](size_t a, size_t b) { return top(a) < top(b); });
  std::stable_sort(by_bottom.begin(), by_bottom.end(),
                   [&](size_t a, size_t b) { return bottom(a) > bottom(b); });

  detail::Buffer<uint8_t> row;
  auto row_bytes = detail::pixel_bytes(ImageRowsWidth(rows_), 1, detail::kPixelBytes);
  if (writing && (!row_bytes || !row.allocate(std::max<size_t>(*row_bytes, 1)))) {
    writing = false;
    if (!cuts.empty())
      output_step(*cuts[0],
                  [] { return static_cast<bool>(fail(TK_ERR_NOMEM, "%s", detail::kOutOfMemory)); });
  }
  std::vector<size_t> active;
  size_t entered = 0;
  bool large_failed = false;
  const bool downwards = NextImageRow(rows_) == 0;
  const std::vector<size_t>& entering = downwards ? by_top : by_bottom;
  bool picture_good = true;
  try {
    for (int32_t r = NextImageRow(rows_); r >= 0; r = NextImageRow(rows_)) {
      // Without the check, reading stops once every cut has all its rows.
      if (!set_.verify && writing && entered == entering.size() && active.empty()) break;
      while (entered < entering.size() &&
             (downwards ? top(entering[entered]) : bottom(entering[entered])) == r)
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
        // A cut written here fails here; a gathered one fails on a worker.
        if (!cut.gathered && cut.failed) large_failed = true;
      }
      // After a failure the rest of the picture is only checked.
      if (large_failed || worker_failed_.load(std::memory_order_relaxed)) writing = false;
    }
  } catch (const detail::OutOfMemory&) {
    if (!cuts.empty())
      output_step(*cuts[0],
                  [] { return static_cast<bool>(fail(TK_ERR_NOMEM, "%s", detail::kOutOfMemory)); });
  }
  // The rest of the picture is checked whatever happened to the outputs: a damaged picture is
  // reported first, as loading it whole would have reported it.
  bool checked = picture_good && ((!set_.verify && entered == entering.size() && active.empty()) ||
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
      return fail(TK_ERR_FAIL, kOffCanvas, index, shown, cut->out_width, cut->out_height,
                  spec->at_x, spec->at_y);
    }
    uint64_t bytes =
        static_cast<uint64_t>(cut->out_width) * static_cast<uint64_t>(cut->out_height) * 4;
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
