// The JPEG reader and writer, over libjpeg-turbo's libjpeg API.
//
// Reading: libjpeg-turbo takes its bytes from the library's byte reader (a source manager over its
// window) and decodes a scanline at a time. A progressive or multi-scan file is read whole into
// the decoder's coefficient arrays when the source opens; their memory is bounded by a budget, and
// a picture beyond it is refused rather than let the system end the process. The decoder runs one
// way only, so the source cannot turn round (the image layer turns it through a scratch file). Rows
// passed over are counted and skipped at once when the next row or the end is wanted; skipping
// still decodes their entropy-coded data, so the whole file is checked. When the caller keeps only
// some columns, only the blocks under them are transformed.
//
// libjpeg-turbo reports a failure by calling error_exit, which must not return. It leaves through
// longjmp to the setjmp of the one step that called into the library (JpegTrap::run): no frame with
// a C++ object to destroy lies between, because the callbacks (the source and destination managers,
// the marker reader, the progress monitor) keep whatever C++ failure they meet (a read the system
// refused, memory refused) and raise it again only after the library has been left.
//
// Writing: rows go to libjpeg-turbo as they come (blue, green, red and a fourth byte it passes
// over), and its output, a block at a time, to the file output. Where another core may be used,
// the rows are gathered in blocks that a thread of the sink's own encodes while the next fills,
// so that reading the picture and encoding it overlap; the encoder's failures then spring the trap
// on that thread, which alone calls the library until the last block is done.
#include "tarsio/jpegfile.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it (cstddef, cstdio), and jerror.h the
// configuration jpeglib.h brings (which codes exist).
#include <jpeglib.h>

#include <jerror.h>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/output_options.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/pipeline.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/whole_picture.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

using tarsio::detail::Buffer;
using tarsio::detail::ByteReader;
using tarsio::detail::fail;

constexpr const char kNotJpeg[] = "Not a JPEG file";
constexpr const char kFileEnds[] = "JPEG file ends early";
constexpr const char kDamaged[] = "JPEG image data is damaged (%s)";
constexpr const char kInvalid[] = "Invalid JPEG file (%s)";
constexpr const char kUnsupported[] = "Unsupported JPEG file (%s)";
constexpr const char kComponents[] = "Unsupported JPEG file (%d colour components)";
constexpr const char kTooManyScans[] = "Unsupported JPEG file (more than %d scans)";
constexpr const char kTooLarge[] = "JPEG picture too large for memory (%llu MiB of coefficients)";
constexpr const char kNoMemory[] = "Out of memory reading jpeg";
constexpr const char kCannotSave[] = "Picture of %d x %d pixels cannot be saved as jpeg";

// What libjpeg-turbo may take in all for a picture's coefficient arrays and buffers: a progressive
// picture of about 1 GiB of coefficients is some 60 megapixels of YCbCr 4:4:4. The library's
// allocation limit, when it is lower, bounds it too.
constexpr size_t kMemoryBudget = sizeof(void*) >= 8 ? size_t{1} << 30 : size_t{512} << 20;
// A progressive file may have as many scans as it likes, each a pass over the coefficients; a
// file of more than this many is refused, as djpeg's -maxscans would refuse it.
constexpr int kMostScans = 1000;
// What a source keeps of libjpeg-turbo's other warnings.
constexpr size_t kMostWarnings = 8;
// libjpeg-turbo's largest side.
constexpr int32_t kLargestSide = JPEG_MAX_DIMENSION;
// The bytes handed to libjpeg-turbo's encoder output at a time.
constexpr size_t kOutputBlock = size_t{64} << 10;
// The rows the encoder's thread takes at a time: about this many bytes of pixels, in each of the
// blocks in flight (one filling, one encoding, one waiting).
constexpr size_t kRowBlockBytes = size_t{256} << 10;
constexpr size_t kRowBlocks = 3;

// How each of libjpeg-turbo's warnings is taken.
enum class Warning {
  kDamage,  // the picture's data is damaged or missing: the file is refused
  kNote,    // something beside the picture is wrong: kept as a warning, the picture read
};
struct WarningRule {
  int code;
  Warning taken;
};
constexpr WarningRule kWarnings[] = {
    {JWRN_ADOBE_XFORM, Warning::kNote},          // an unknown Adobe transform: taken as the
                                                 // number of components says
    {JWRN_ARITH_BAD_CODE, Warning::kDamage},     // a bad arithmetic code
    {JWRN_BOGUS_PROGRESSION, Warning::kDamage},  // a refinement before its first scan
    {JWRN_EXTRANEOUS_DATA, Warning::kNote},      // stray bytes before a marker
    {JWRN_HIT_MARKER, Warning::kDamage},         // a scan's data ends before its last block
    {JWRN_HUFF_BAD_CODE, Warning::kDamage},      // a bad Huffman code
    {JWRN_JFIF_MAJOR, Warning::kNote},           // an unknown JFIF version
    {JWRN_JPEG_EOF, Warning::kDamage},           // the file ends before its end-of-image marker
    {JWRN_MUST_RESYNC, Warning::kDamage},        // a restart marker lost or out of its order
    {JWRN_NOT_SEQUENTIAL, Warning::kNote},       // progression fields in a sequential scan,
                                                 // which the decoder passes over
    {JWRN_TOO_MUCH_DATA, Warning::kDamage},      // more rows asked for than there are
    {JWRN_BOGUS_ICC, Warning::kNote},            // a damaged ICC profile
};

Warning warning_kind(int code) {
  for (const WarningRule& rule : kWarnings) {
    if (rule.code == code) return rule.taken;
  }
  return Warning::kDamage;  // a warning of a later libjpeg-turbo: the safe side
}

// libjpeg-turbo's failures that name a kind of JPEG it does not decode rather than a bad file.
bool unsupported(int code) {
  switch (code) {
    case JERR_BAD_PRECISION:    // 12- and 16-bit samples
    case JERR_SOF_UNSUPPORTED:  // lossless and hierarchical files
    case JERR_EMPTY_IMAGE:      // a height given by a DNL marker
    case JERR_IMAGE_TOO_BIG:    // more than 65500 pixels a side
    case JERR_WIDTH_OVERFLOW:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_ARITH_NOTIMPL:
    case JERR_CCIR601_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL:
    case JERR_COMPONENT_COUNT:
      return true;
    default:
      return false;
  }
}

// What stopped libjpeg-turbo in a step.
enum class Stop {
  kNone,
  kError,   // error_exit: `code` and `text` say what
  kDamage,  // a warning of damaged data: `code` and `text`
  kRead,    // the system refused a read (read_error)
  kMemory,  // memory refused to the reader's window or to a callback
  kEnds,    // the data ended before libjpeg-turbo was done
  kScans,   // too many scans
};

// The error handler of one compressor or decompressor, and the place its failures return to.
// Handed to libjpeg-turbo as cinfo->err; `manager` must stay the first member.
struct JpegTrap {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  Stop stop = Stop::kNone;
  int code = 0;
  char text[JMSG_LENGTH_MAX] = {};
  std::optional<tarsio::detail::StreamReadError> read_error;
  // Warnings noted (kNote), each text once.
  std::vector<std::string>* warnings = nullptr;

  JpegTrap() {
    jpeg_std_error(&manager);
    manager.error_exit = error_exit;
    manager.emit_message = emit_message;
    manager.output_message = [](j_common_ptr) {};
  }

  static JpegTrap& of(j_common_ptr info) { return *reinterpret_cast<JpegTrap*>(info->err); }

  // Leaves libjpeg-turbo for the setjmp of the step that called it.
  [[noreturn]] void leave(Stop why) {
    stop = why;
    std::longjmp(jump, 1);
  }

  static void error_exit(j_common_ptr info) {
    JpegTrap& trap = of(info);
    trap.code = info->err->msg_code;
    (*info->err->format_message)(info, trap.text);
    trap.leave(Stop::kError);
  }

  static void emit_message(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    JpegTrap& trap = of(info);
    int code = info->err->msg_code;
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    if (warning_kind(code) == Warning::kDamage) {
      trap.code = code;
      std::memcpy(trap.text, message, sizeof message);
      trap.leave(Stop::kDamage);
    }
    info->err->num_warnings++;
    trap.note(message);
  }

  // Keeps a warning's text; memory refused for it loses the text, not the picture.
  void note(const char* warning) noexcept {
    if (warnings == nullptr || warnings->size() >= kMostWarnings) return;
    try {
      for (const std::string& seen : *warnings) {
        if (seen == warning) return;
      }
      warnings->emplace_back(warning);
    } catch (...) {
    }
  }

  // Runs `call`, which calls into libjpeg-turbo and nothing that has a destructor to run, with
  // this trap armed. False when the library left through the trap (`stop` says why).
  template <typename Call>
  bool run(Call&& call) {
    stop = Stop::kNone;
    if (setjmp(jump) != 0) return false;
    call();
    return true;
  }
};

// ---- Reading ----

class JpegSource final : public tarsio::detail::RowSource {
 public:
  explicit JpegSource(ByteReader& in) : in_(in) { trap_.warnings = &warnings_; }
  ~JpegSource() override {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  JpegSource(const JpegSource&) = delete;
  JpegSource& operator=(const JpegSource&) = delete;

  // Everything before the first row: the markers up to the first scan (for a progressive or
  // multi-scan picture, every scan), checked; the decoder started.
  bool open();

  const char* warning(int32_t index) const override {
    if (index < 0 || static_cast<size_t>(index) >= warnings_.size()) return nullptr;
    return warnings_[static_cast<size_t>(index)].c_str();
  }

  // A picture of one grey component decodes to grey pixels only.
  void tell_colours(tarsio::detail::Colours& colours) const override {
    if (info_.jpeg_color_space == JCS_GRAYSCALE) colours.grey = true;
  }
  void tell_facts(tarsio::detail::PictureFacts& facts) const override;

 protected:
  bool decode_row(uint8_t* out) override;
  bool finish_checks() override;
  bool can_turn() const override { return false; }

 private:
  enum class Output { kBgra, kCmyk };

  static JpegSource& of(j_decompress_ptr info) {
    return *static_cast<JpegSource*>(info->client_data);
  }
  // The source manager over the byte reader's window.
  static void init_source(j_decompress_ptr) {}
  static boolean fill_input_buffer(j_decompress_ptr info);
  static void skip_input_data(j_decompress_ptr info, long count);
  static void term_source(j_decompress_ptr) {}
  // Reads an APP1 marker: the orientation of the first Exif one.
  static boolean read_app1(j_decompress_ptr info);
  static void monitor(j_common_ptr info);

  // Reports what stopped the library (raising again a failure of the system's or of memory).
  tarsio::detail::Failed report();
  // The rows passed over and not yet skipped, skipped now. The last row of the picture is decoded
  // rather than skipped: libjpeg-turbo takes a skip to the end as the end of the data.
  bool skip_pending();
  // Decodes the next scanline into the caller's row (or the scratch row) and converts it.
  bool read_scanline(uint8_t* out);
  // Asks libjpeg-turbo for the columns kept, before the first scanline.
  bool start_rows();
  void parse_exif(const uint8_t* data, size_t size);
  uint64_t coefficient_bytes() const;

  ByteReader& in_;
  JpegTrap trap_;
  jpeg_decompress_struct info_{};
  jpeg_source_mgr source_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
  size_t budget_ = kMemoryBudget;
  bool holds_whole_ = false;  // a progressive or multi-scan picture: its coefficients held whole
  Output output_ = Output::kBgra;
  int orientation_ = 0;
  bool exif_seen_ = false;
  Buffer<uint8_t> exif_;
  std::vector<std::string> warnings_;
  // Rows decoded into `scratch_` (columns [decoded_first_, + decoded_count_) of the picture)
  // when they cannot go into the caller's row as they are.
  Buffer<uint8_t> scratch_;
  bool started_rows_ = false;
  JDIMENSION decoded_first_ = 0;
  JDIMENSION decoded_count_ = 0;
  int32_t keep_first_ = 0;  // the columns kept, taken when the first row is decoded
  int32_t keep_count_ = 0;
  int32_t pending_ = 0;  // rows passed over, not yet skipped
};

boolean JpegSource::fill_input_buffer(j_decompress_ptr info) {
  JpegSource& self = of(info);
  std::span<const uint8_t> window;
  // The failure is kept and the trap sprung outside the handler: a jump out of a catch block
  // would leave its exception behind.
  Stop stop = Stop::kNone;
  try {
    window = self.in_.window();
  } catch (const tarsio::detail::StreamReadError& error) {
    self.trap_.read_error = error;
    stop = Stop::kRead;
  } catch (const tarsio::detail::OutOfMemory&) {
    stop = Stop::kMemory;
  }
  if (stop != Stop::kNone) self.trap_.leave(stop);
  if (window.empty()) self.trap_.leave(Stop::kEnds);
  self.in_.advance(window.size());
  self.source_.next_input_byte = window.data();
  self.source_.bytes_in_buffer = window.size();
  return TRUE;
}

void JpegSource::skip_input_data(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  JpegSource& self = of(info);
  auto wanted = static_cast<uint64_t>(count);
  if (wanted <= self.source_.bytes_in_buffer) {
    self.source_.next_input_byte += wanted;
    self.source_.bytes_in_buffer -= static_cast<size_t>(wanted);
    return;
  }
  wanted -= self.source_.bytes_in_buffer;
  self.source_.bytes_in_buffer = 0;
  bool skipped = self.in_.skip(wanted);
  if (!skipped) self.trap_.leave(Stop::kEnds);
}

boolean JpegSource::read_app1(j_decompress_ptr info) {
  JpegSource& self = of(info);
  jpeg_source_mgr& source = self.source_;
  auto next = [&]() -> uint8_t {
    if (source.bytes_in_buffer == 0) fill_input_buffer(info);
    --source.bytes_in_buffer;
    return *source.next_input_byte++;
  };
  size_t length = size_t{next()} << 8;
  length |= next();
  length = length < 2 ? 0 : length - 2;
  // Only the first Exif marker is read into memory (64 KiB at most), into a buffer of the source's
  // (nothing here may own memory: a read may leave through the trap); any other is passed over.
  constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  Buffer<uint8_t>& data = self.exif_;
  size_t kept = 0;
  if (!self.exif_seen_ && length >= sizeof kExif && data.allocate(length)) kept = length;
  for (size_t i = 0; i < kept; ++i)
    data[i] = next();
  if (kept == 0 && length != 0) skip_input_data(info, static_cast<long>(length));
  if (kept != 0 && std::memcmp(data.data(), kExif, sizeof kExif) == 0) {
    self.exif_seen_ = true;
    self.parse_exif(data.data() + sizeof kExif, kept - sizeof kExif);
  }
  if (kept != 0) data.release();
  return TRUE;
}

void JpegSource::parse_exif(const uint8_t* data, size_t size) {
  // A TIFF header ("II*\0" or "MM\0*", the first directory's offset), then the first directory:
  // its count of 12-byte entries, each a tag, a type, a count and a value (or its offset).
  if (size < 8) return;
  bool little = data[0] == 'I' && data[1] == 'I';
  if (!little && !(data[0] == 'M' && data[1] == 'M')) return;
  auto u16 = [&](size_t at) {
    return little ? tarsio::detail::load_u16le(data + at) : tarsio::detail::load_u16be(data + at);
  };
  auto u32 = [&](size_t at) {
    return little ? tarsio::detail::load_u32le(data + at) : tarsio::detail::load_u32be(data + at);
  };
  if (u16(2) != 42) return;
  uint64_t directory = u32(4);
  if (directory + 2 > size) return;
  unsigned entries = u16(static_cast<size_t>(directory));
  for (unsigned i = 0; i < entries; ++i) {
    uint64_t at = directory + 2 + uint64_t{i} * 12;
    if (at + 12 > size) return;
    auto entry = static_cast<size_t>(at);
    constexpr unsigned kOrientation = 0x0112, kShort = 3;
    if (u16(entry) != kOrientation) continue;
    if (u16(entry + 2) != kShort || u32(entry + 4) != 1) return;
    unsigned value = u16(entry + 8);
    if (value >= 1 && value <= 8) orientation_ = static_cast<int>(value);
    return;
  }
}

void JpegSource::monitor(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMostScans) JpegTrap::of(info).leave(Stop::kScans);
}

uint64_t JpegSource::coefficient_bytes() const {
  // Every component's blocks, padded to whole MCUs, 64 coefficients of 2 bytes each.
  uint64_t bytes = 0;
  for (int c = 0; c < info_.num_components; ++c) {
    const jpeg_component_info& component = info_.comp_info[c];
    uint64_t across = (component.width_in_blocks + component.h_samp_factor - 1) /
                      component.h_samp_factor * component.h_samp_factor;
    uint64_t down = (component.height_in_blocks + component.v_samp_factor - 1) /
                    component.v_samp_factor * component.v_samp_factor;
    bytes += across * down * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

tarsio::detail::Failed JpegSource::report() {
  switch (trap_.stop) {
    case Stop::kRead:
      throw *trap_.read_error;
    case Stop::kMemory:
      throw tarsio::detail::OutOfMemory{};
    case Stop::kEnds:
      return fail(TK_ERR_FAIL, kFileEnds);
    case Stop::kScans:
      return fail(TK_ERR_FAIL, kTooManyScans, kMostScans);
    case Stop::kDamage:
      return fail(TK_ERR_FAIL, kDamaged, trap_.text);
    case Stop::kNone:
    case Stop::kError:
      break;
  }
  switch (trap_.code) {
    case JERR_NO_SOI:
      return fail(TK_ERR_FAIL, kNotJpeg);
    case JERR_OUT_OF_MEMORY:
      // Coefficient arrays beyond the budget may fail before it is asked (on a 32-bit system
      // their size does not even fit a size_t): the picture is too large either way.
      if (!(holds_whole_ && coefficient_bytes() > budget_)) throw tarsio::detail::OutOfMemory{};
      [[fallthrough]];
    case JERR_NO_BACKING_STORE: {
      // The coefficient arrays would pass the budget (libjpeg-turbo has no backing store).
      auto mib = static_cast<unsigned long long>((coefficient_bytes() + (1u << 20) - 1) >> 20);
      return fail(TK_ERR_FAIL, kTooLarge, mib);
    }
    default:
      break;
  }
  if (unsupported(trap_.code)) return fail(TK_ERR_FAIL, kUnsupported, trap_.text);
  return fail(TK_ERR_FAIL, kInvalid, trap_.text);
}

// The colours as stored ("colour_space": grey, ycbcr, rgb, cmyk, ycck) and as the shared kinds
// say them, each component's sampling ("2x2,1x1,1x1"), how the data is coded, the restart
// interval when there is one, and the EXIF orientation when the file has one (1 to 8; the picture
// is given as stored whatever it says).
void JpegSource::tell_facts(tarsio::detail::PictureFacts& facts) const {
  namespace fact = tarsio::detail::fact;
  const char* space = "other";
  const char* colour = fact::kRgb;
  switch (info_.jpeg_color_space) {
    case JCS_GRAYSCALE:
      space = "grey";
      colour = fact::kGrey;
      break;
    case JCS_YCbCr:
      space = "ycbcr";
      break;
    case JCS_RGB:
      space = "rgb";
      break;
    case JCS_CMYK:
      space = "cmyk";
      colour = fact::kCmyk;
      break;
    case JCS_YCCK:
      space = "ycck";
      colour = fact::kCmyk;
      break;
    default:
      break;
  }
  facts.add(fact::kColour, colour);
  facts.add("colour_space", space);
  facts.add(fact::kDepth, int64_t{info_.data_precision});
  facts.add(fact::kChannels, int64_t{info_.num_components});
  std::string sampling;
  for (int i = 0; i < info_.num_components; ++i) {
    const jpeg_component_info& component = info_.comp_info[i];
    if (i > 0) sampling += ',';
    sampling +=
        std::to_string(component.h_samp_factor) + "x" + std::to_string(component.v_samp_factor);
  }
  facts.add("sampling", std::move(sampling));
  facts.add("coding", info_.progressive_mode ? "progressive" : "sequential");
  facts.add("entropy", info_.arith_code ? "arithmetic" : "huffman");
  if (info_.restart_interval != 0) facts.add("restart_interval", int64_t{info_.restart_interval});
  if (orientation_ != 0) facts.add("orientation", int64_t{orientation_});
}

bool JpegSource::open() {
  info_.err = &trap_.manager;
  info_.client_data = this;
  if (!trap_.run([&] {
        jpeg_create_decompress(&info_);
        created_ = true;
      })) {
    return report();
  }
  // libjpeg-turbo's own memory: the arrays of a multi-scan picture within the budget, and below the
  // library's allocation limit when that is lower (a limit on single blocks, taken here for all).
  size_t budget = kMemoryBudget;
  while (budget > (size_t{1} << 20) && !tarsio::platform::allocation_allowed(budget))
    budget /= 2;
  info_.mem->max_memory_to_use = static_cast<long>(budget);
  budget_ = budget;
  source_.init_source = init_source;
  source_.fill_input_buffer = fill_input_buffer;
  source_.skip_input_data = skip_input_data;
  source_.resync_to_restart = jpeg_resync_to_restart;
  source_.term_source = term_source;
  info_.src = &source_;
  progress_.progress_monitor = monitor;
  info_.progress = &progress_;
  bool read = trap_.run([&] {
    jpeg_set_marker_processor(&info_, JPEG_APP0 + 1, read_app1);
    jpeg_read_header(&info_, TRUE);
  });
  if (!read) return report();
  holds_whole_ = jpeg_has_multiple_scans(&info_) != 0;
  switch (info_.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      output_ = Output::kBgra;
      info_.out_color_space = JCS_EXT_BGRA;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      output_ = Output::kCmyk;
      info_.out_color_space = JCS_CMYK;
      break;
    default:
      return fail(TK_ERR_FAIL, kComponents, info_.num_components);
  }
  // djpeg's defaults, said here so that they stay: the accurate integer IDCT, smooth upsampling,
  // block smoothing of a progressive picture's early scans.
  info_.dct_method = JDCT_ISLOW;
  info_.do_fancy_upsampling = TRUE;
  info_.do_block_smoothing = TRUE;
  if (!trap_.run([&] { jpeg_start_decompress(&info_); })) return report();
  auto width = static_cast<int32_t>(info_.output_width);
  auto height = static_cast<int32_t>(info_.output_height);
  auto row = tarsio::detail::pixel_bytes(width, 1, 4);
  if (!row || !scratch_.allocate(*row)) return fail(TK_ERR_FAIL, kNoMemory);
  set_size(width, height, 0, false);
  return true;
}

bool JpegSource::start_rows() {
  started_rows_ = true;
  decoded_first_ = 0;
  decoded_count_ = info_.output_width;
  // The columns kept are taken once, here: a hint given later changes nothing.
  int32_t first = kept_first();
  int32_t count = kept_count();
  if (count < 1) first = 0, count = width();
  keep_first_ = first;
  keep_count_ = count;
  if (first == 0 && count == width()) return true;
  // Whole blocks are decoded: the columns from the block (iMCU) where the first kept one lies to
  // the end of the last kept one's, widened by three blocks either side, so that what the decoder
  // does with a block's neighbours is done at the kept columns as in the whole picture: the
  // smoothing of upsampled chroma (one block) and the smoothing of the blocks of a progressive
  // picture whose coefficients are not all sent (two blocks, and the chroma beside them).
  auto block = static_cast<int32_t>(3 * info_.max_h_samp_factor * DCTSIZE);
  int32_t from = std::max(0, first - block);
  int32_t to = std::min(width(), first + count + block);
  JDIMENSION x = static_cast<JDIMENSION>(from);
  JDIMENSION w = static_cast<JDIMENSION>(to - from);
  if (!trap_.run([&] { jpeg_crop_scanline(&info_, &x, &w); })) return report();
  decoded_first_ = x;
  decoded_count_ = w;
  return true;
}

bool JpegSource::read_scanline(uint8_t* out) {
  if (!started_rows_ && !start_rows()) return false;
  // The caller's row takes the scanline as it is when it is the whole row in BGRA.
  bool direct = out != nullptr && output_ == Output::kBgra && keep_count_ == width();
  JSAMPROW target = direct ? out : scratch_.data();
  if (!trap_.run([&] { jpeg_read_scanlines(&info_, &target, 1); })) return report();
  if (out == nullptr || direct) return true;
  int32_t first = keep_first_;
  int32_t count = keep_count_;
  const uint8_t* in =
      scratch_.data() + static_cast<size_t>(first - static_cast<int32_t>(decoded_first_)) * 4;
  uint8_t* to = out + static_cast<size_t>(first) * 4;
  if (output_ == Output::kBgra) {
    std::memcpy(to, in, static_cast<size_t>(count) * 4);
    return true;
  }
  // Stored CMYK, inverted as Adobe writes it: each of C, M, Y times K, over 255, rounded.
  for (int32_t x = 0; x < count; ++x, in += 4, to += 4) {
    unsigned k = in[3];
    to[0] = static_cast<uint8_t>((in[2] * k + 127) / 255);
    to[1] = static_cast<uint8_t>((in[1] * k + 127) / 255);
    to[2] = static_cast<uint8_t>((in[0] * k + 127) / 255);
    to[3] = 255;
  }
  return true;
}

bool JpegSource::skip_pending() {
  if (pending_ == 0) return true;
  if (!started_rows_ && !start_rows()) return false;
  int32_t count = pending_;
  pending_ = 0;
  bool to_end = static_cast<int32_t>(info_.output_scanline) + count >= height();
  int32_t skipped = to_end ? count - 1 : count;
  if (skipped > 0 &&
      !trap_.run([&] { jpeg_skip_scanlines(&info_, static_cast<JDIMENSION>(skipped)); })) {
    return report();
  }
  return to_end ? read_scanline(nullptr) : true;
}

bool JpegSource::decode_row(uint8_t* out) {
  if (out == nullptr) {
    ++pending_;
    return true;
  }
  return skip_pending() && read_scanline(out);
}

bool JpegSource::finish_checks() {
  if (!skip_pending()) return false;
  // The markers after the last scan, up to the end-of-image marker.
  if (!trap_.run([&] { jpeg_finish_decompress(&info_); })) return report();
  return true;
}

// ---- Writing ----

class JpegSink final : public tarsio::detail::RowSink {
 public:
  JpegSink(tarsio::detail::FileOutput& out, int32_t width, int32_t height,
           const tarsio::detail::OutputOptions& options)
      : out_(out),
        width_(width),
        height_(height),
        quality_(options.quality),
        grey_(options.colours != nullptr && options.colours->grey),
        one_thread_(options.one_thread) {}
  ~JpegSink() override {
    pipeline_.reset();  // its thread is done with the encoder first
    if (created_) jpeg_destroy_compress(&info_);
  }
  JpegSink(const JpegSink&) = delete;
  JpegSink& operator=(const JpegSink&) = delete;

  // The encoder and its header; false when memory cannot be had.
  bool start();
  bool start_thread();
  void put_row(int32_t row, const uint8_t* pixels) override;
  bool finish() override;
  bool drops_alpha() const override { return true; }

 private:
  static JpegSink& of(j_compress_ptr info) { return *static_cast<JpegSink*>(info->client_data); }
  static void init_destination(j_compress_ptr info);
  static boolean empty_output_buffer(j_compress_ptr info);
  static void term_destination(j_compress_ptr info);
  void put(size_t count) {
    out_.put(at_, block_.data(), count);
    at_ += count;
  }
  // Rows gathered for the encoder's thread.
  struct Rows {
    Buffer<uint8_t> pixels;
    size_t count = 0;
  };
  // Encodes the rows of a block (on the encoder's thread, or here).
  void encode(Rows& rows);

  tarsio::detail::FileOutput& out_;
  int32_t width_;
  int32_t height_;
  int quality_;
  bool grey_;  // every pixel is known to be grey: one channel is written
  JpegTrap trap_;
  jpeg_compress_struct info_{};
  jpeg_destination_mgr destination_{};
  Buffer<uint8_t> block_;
  uint64_t at_ = 0;
  bool created_ = false;
  bool failed_ = false;  // written by whichever thread runs the encoder, read after it is done
  bool one_thread_;
  size_t row_bytes_ = 0;
  size_t rows_per_block_ = 0;
  std::vector<Rows> blocks_;
  std::unique_ptr<tarsio::detail::Pipeline<Rows>> pipeline_;  // none: rows go to the encoder here
};

void JpegSink::init_destination(j_compress_ptr info) {
  JpegSink& self = of(info);
  self.destination_.next_output_byte = self.block_.data();
  self.destination_.free_in_buffer = self.block_.size();
}

boolean JpegSink::empty_output_buffer(j_compress_ptr info) {
  // libjpeg-turbo hands the whole block on, whatever free_in_buffer says.
  JpegSink& self = of(info);
  self.put(self.block_.size());
  init_destination(info);
  return TRUE;
}

void JpegSink::term_destination(j_compress_ptr info) {
  JpegSink& self = of(info);
  self.put(self.block_.size() - self.destination_.free_in_buffer);
}

bool JpegSink::start() {
  if (!block_.allocate(kOutputBlock)) return false;
  info_.err = &trap_.manager;
  info_.client_data = this;
  destination_.init_destination = init_destination;
  destination_.empty_output_buffer = empty_output_buffer;
  destination_.term_destination = term_destination;
  return trap_.run([&] {
    jpeg_create_compress(&info_);
    created_ = true;
    info_.dest = &destination_;
    info_.image_width = static_cast<JDIMENSION>(width_);
    info_.image_height = static_cast<JDIMENSION>(height_);
    // Blue, green, red and a byte passed over: the rows as they come.
    info_.input_components = 4;
    info_.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info_);
    // YCbCr 4:2:0 (the defaults), or one grey channel, which takes a grey pixel's value exactly.
    if (grey_) jpeg_set_colorspace(&info_, JCS_GRAYSCALE);
    jpeg_set_quality(&info_, quality_, TRUE);
    info_.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info_, TRUE);
  }) && start_thread();
}

bool JpegSink::start_thread() {
  // A thread of its own where there is another core and the picture is more than a block (the
  // pipeline starts it with the first block that is not the last).
  row_bytes_ = static_cast<size_t>(width_) * 4;
  rows_per_block_ = std::max<size_t>(1, kRowBlockBytes / row_bytes_);
  if (one_thread_ || tarsio::platform::usable_cores() < 2 ||
      rows_per_block_ >= static_cast<size_t>(height_)) {
    return true;
  }
  blocks_.resize(kRowBlocks);
  for (Rows& rows : blocks_) {
    if (!rows.pixels.allocate(rows_per_block_ * row_bytes_)) return false;
  }
  pipeline_ = std::make_unique<tarsio::detail::Pipeline<Rows>>(
      std::span<Rows>(blocks_), 1, [this](Rows& rows, unsigned) { encode(rows); },
      [](Rows& rows) { rows.count = 0; });
  return true;
}

void JpegSink::encode(Rows& rows) {
  if (failed_ || rows.count == 0) return;
  JSAMPROW pointers[64];
  for (size_t done = 0; done < rows.count && !failed_;) {
    size_t count = std::min<size_t>(rows.count - done, 64);
    for (size_t i = 0; i < count; ++i)
      pointers[i] = rows.pixels.data() + (done + i) * row_bytes_;
    auto lines = static_cast<JDIMENSION>(count);
    if (!trap_.run([&] { jpeg_write_scanlines(&info_, pointers, lines); })) failed_ = true;
    done += count;
  }
}

void JpegSink::put_row(int32_t, const uint8_t* pixels) {
  if (!pipeline_) {
    if (failed_) return;
    auto row = const_cast<JSAMPROW>(pixels);  // libjpeg-turbo only reads it
    if (!trap_.run([&] { jpeg_write_scanlines(&info_, &row, 1); })) failed_ = true;
    return;
  }
  Rows& rows = pipeline_->current();
  std::memcpy(rows.pixels.data() + rows.count * row_bytes_, pixels, row_bytes_);
  if (++rows.count == rows_per_block_) pipeline_->submit(false);
}

bool JpegSink::finish() {
  if (pipeline_) {
    pipeline_->submit(true);  // the rows of the last block, if any
    pipeline_->finish();
  }
  if (failed_) return false;
  if (!trap_.run([&] { jpeg_finish_compress(&info_); })) failed_ = true;
  return !failed_;
}

std::unique_ptr<tarsio::detail::RowSource> open_jpeg(ByteReader& in, tarsio::detail::PixelArray*) {
  auto source = std::make_unique<JpegSource>(in);
  if (!source->open()) return nullptr;
  return source;
}

std::unique_ptr<tarsio::detail::RowSink> make_jpeg_sink(
    tarsio::detail::FileOutput& out, int32_t width, int32_t height,
    const tarsio::detail::OutputOptions& options) {
  auto sink = std::make_unique<JpegSink>(out, width, height, options);
  if (!sink->start()) return fail(TK_ERR_NOMEM, "%s", tarsio::detail::kOutOfMemory);
  return sink;
}

bool jpeg_can_hold(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide) {
    return fail(TK_ERR_FAIL, kCannotSave, width, height);
  }
  return true;
}

// Every JPEG file begins with its start-of-image marker and the marker after it.
constexpr uint8_t kSignature[] = {0xFF, 0xD8, 0xFF};

}  // namespace

namespace tarsio::detail {

extern const PictureFormat kJpegFormat = {
    .name = "jpeg",
    .extensions = ".jpg .jpeg",
    .signature = kSignature,
    .open = open_jpeg,
    .reads_forward = true,
    .no_memory = kNoMemory,
    .can_hold = jpeg_can_hold,
    .make_sink = make_jpeg_sink,
};

}  // namespace tarsio::detail

extern "C" {

int ReadJPEG(Image32* image, MemFile* file) {
  return tarsio::detail::read_whole(tarsio::detail::kJpegFormat, image, file);
}

int WriteJPEG(int fd, const Image32* image) {
  return tarsio::detail::write_whole(tarsio::detail::kJpegFormat, fd, image);
}

}  // extern "C"
