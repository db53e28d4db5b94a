// Many pictures in one call: the jobs planned from --to or a --batch list, checked together, run
// in processes of their own, and reported.
//
// A job is a crop of one input written as a classic command line of its own ("INFILE=in.png
// OUTFILE=out.png" and the options the crop takes), the same text whichever form it came from:
// the parent parses it to check the whole run before any job starts, and the job's process parses
// it again (a fork running RunBrisel, or brisel.exe started with it), so both see the same crop.
#include "batch.hpp"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.hpp"
#include "crop.hpp"
#include "input_names.hpp"
#include "jobs.hpp"
#include "progress.hpp"
#include "tarsio/argparse.h"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/export.h"
#include "tarsio/imageformats.h"
#include "tarsio/tfs_env.h"

namespace brisel {

namespace {

// Messages.
constexpr const char kBatchWithOthers[] =
    "ERROR: --batch takes its jobs from its list only: no files, --to or crop options beside it "
    "(give them on the list's lines).\n";
constexpr const char kToWithoutFiles[] = "ERROR: --to needs the pictures to crop after it.\n";
constexpr const char kCannotReadList[] = "ERROR: cannot read the batch list '%s'\n";
constexpr const char kLineRefused[] = "ERROR: line %zu of %s does not hold a crop: %s";
constexpr const char kBatchInLine[] = "--batch cannot stand in a batch list\n";
constexpr const char kFactsInLine[] = "--info and --check cannot stand in a batch list\n";
constexpr const char kStandardStream[] =
    "ERROR: %s%s: a job among many reads and writes files, not the standard input or output.\n";
constexpr const char kSameOutput[] = "ERROR: '%s' would be written by two jobs: %s%s and %s%s\n";
constexpr const char kOutputIsInput[] =
    "ERROR: '%s' would be written by the job of %s%s while the job of %s%s reads it\n";
constexpr const char kNothingRun[] = "brisel: nothing was run.\n";
constexpr const char kJobFailed[] = "brisel: %s%s: failed (%s)\n";
constexpr const char kJobNotStarted[] = "brisel: %s%s: not started: %s";
constexpr const char kJobDropped[] = "brisel: %s: %zu more bytes of messages not shown\n";
constexpr const char kSummary[] = "brisel: %zu done, %zu failed in %.2f s\n";

// The slots a job does not take from the command line or list line it comes from: the files,
// the forms, and how the run is shown.
constexpr int kNotForJobs[] = {kInFile, kOutFile, kTo,    kBatch,    kJobs, kJobsLetter,
                               kInfo,   kJson,    kCheck, kProgress, kQuiet};

// Prints a message through TK_printf in pieces that each fit its buffer: names in these messages
// may be as long as the system takes.
void say(const char* format, ...) TARSIO_PRINTF(1, 2);
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  for (size_t at = 0; at < text.size(); at += 512)
    TK_printf("%s", text.substr(at, 512).c_str());
}

struct Job {
  std::string label;              // the input, as the job's messages are prefixed with it
  std::string where;              // " (line 7 of 'jobs.txt')", or empty
  std::vector<std::string> args;  // the crop as a command line of its own
};

// A parse's values, released with the template they were parsed with.
class Parsed {
 public:
  Parsed(ArgValue* values, const ArgTemplate* with) : values_(values), with_(with) {}
  ~Parsed() { FreeArgs(values_, with_); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  const ArgValue* values() const { return values_; }

 private:
  ArgValue* values_;
  const ArgTemplate* with_;
};

// Parses `words` (which must outlive the values) against `with`; null values, with the error state
// set, when they do not fit.
std::unique_ptr<Parsed> parse_words(std::vector<char*>& words, const ArgTemplate* with) {
  int count = static_cast<int>(words.size());
  char** position = words.data();
  return std::make_unique<Parsed>(ParseArgs(&count, &position, with, 0), with);
}

bool is_for_jobs(int slot) {
  for (int excluded : kNotForJobs) {
    if (slot == excluded) return false;
  }
  return true;
}

// The options of a parse (of either template) that every job of it takes, as arguments: "-X"
// and its value, "--crop" and its value, "--lossless". A value always stands as the next
// argument, so that none is ever read as a name.
std::vector<std::string> job_options(const ArgValue* values, const ArgTemplate* with) {
  std::vector<std::string> args;
  for (int slot = 0; with[slot].flags != 0; ++slot) {
    if (!is_for_jobs(slot) || values[slot].pointer == nullptr) continue;
    const uint32_t flags = with[slot].flags;
    std::string name = with[slot].names;
    name = name.substr(0, name.find('='));
    if (name.empty() || (flags & ARG_MULTI) != 0) continue;
    if ((flags & ARG_LETTER) != 0) name = "-" + name.substr(0, 1);
    switch (flags & ARG_TYPE_MASK) {
      case ARG_KEYWORD:
      case ARG_POSITIONAL:
        args.push_back(name);
        args.emplace_back(values[slot].text);
        break;
      case ARG_SWITCH:
        args.push_back(name);
        break;
      default:
        break;
    }
  }
  return args;
}

// A job of one input.
Job job_for(const std::string& input, const std::string& output,
            const std::vector<std::string>& options, const std::string& where) {
  Job job{input, where, {"INFILE=" + input, "OUTFILE=" + output}};
  job.args.insert(job.args.end(), options.begin(), options.end());
  return job;
}

// The jobs of a --to parse: one per input.
bool plan_to(const ArgValue* values, const Options& options, const std::string& where,
             std::vector<Job>& jobs) {
  const char* const* inputs = values[kInFile].texts;
  if (inputs == nullptr || inputs[0] == nullptr) {
    TK_printf("%s", kToWithoutFiles);
    return false;
  }
  const Sheet sheet = options.grid != nullptr    ? Sheet::kGrid
                      : options.rects != nullptr ? Sheet::kList
                                                 : Sheet::kNone;
  const std::vector<std::string> shared = job_options(values, kListTemplate);
  for (; *inputs != nullptr; ++inputs) {
    std::optional<std::string> name = NameForInput(options.to, *inputs, sheet);
    if (!name) return false;
    jobs.push_back(job_for(*inputs, *name, shared, where));
  }
  return true;
}

// The jobs of one line of a batch list: a crop of the classic form, or a --to line.
bool plan_line(std::vector<char*>& words, size_t line, const std::string& list,
               std::vector<Job>& jobs) {
  const std::string where = " (line " + std::to_string(line) + " of " + list + ")";
  auto refuse = [&](const char* reason) {
    say(kLineRefused, line, list.c_str(), reason);
    return false;
  };
  ClearError();
  auto as_list = parse_words(words, kListTemplate);
  if (const ArgValue* values = as_list->values(); values != nullptr && TakesFileList(values)) {
    if (values[kBatch].text != nullptr) return refuse(kBatchInLine);
    if (values[kTo].text == nullptr) return refuse(kFactsInLine);
    auto options = ReadOptions(values);
    return options && plan_to(values, *options, where, jobs);
  }
  const std::string list_refused = std::string(gErrorText) + "\n";
  ClearError();
  auto classic = parse_words(words, kTemplate);
  const ArgValue* values = classic->values();
  if (values == nullptr) {
    std::string reason = std::string(gErrorText) + "\n";
    return refuse(reason.c_str());
  }
  // A list form whose files the list refused is never taken for a crop of one into the other.
  if (TakesFileList(values)) return refuse(list_refused.c_str());
  if (!ReadOptions(values)) return false;
  jobs.push_back(
      job_for(values[kInFile].text, values[kOutFile].text, job_options(values, kTemplate), where));
  return true;
}

// The lines of the list `name` ("-": the standard input), each without its line break.
std::optional<std::vector<std::string>> read_lines(const char* name) {
  const bool standard = std::strcmp(name, "-") == 0;
  FILE* file = standard ? stdin : std::fopen(name, "rb");
  if (file == nullptr) {
    say(kCannotReadList, name);
    std::fprintf(stderr, "brisel: %s: %s\n", name, std::strerror(errno));
    return std::nullopt;
  }
  std::vector<std::string> lines(1);
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        lines.emplace_back();
      } else {
        lines.back() += buffer[i];
      }
    }
  }
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  if (!standard) std::fclose(file);
  if (failed) {
    say(kCannotReadList, name);
    std::fprintf(stderr, "brisel: %s: %s\n", name, std::strerror(saved));
    return std::nullopt;
  }
  if (lines.back().empty()) lines.pop_back();
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

// A line with its environment references expanded, as a response-file line is.
std::string expanded(const std::string& line) {
  std::vector<char> out(2 * line.size() + 1024);
  for (;;) {
    TFS_ExpandEnvQuiet(out.data(), line.c_str(), static_cast<int>(out.size()));
    size_t length = std::strlen(out.data());
    // A result that fills the buffer may have been cut: once more with room to spare.
    if (length + 1 < out.size() || out.size() > (size_t{1} << 26)) return out.data();
    out.resize(out.size() * 2);
  }
}

// The jobs of the batch list `name`. The lines' texts are kept in `texts` for as long as the
// values parsed from them are used.
bool plan_batch(const char* name, std::deque<std::string>& texts, std::vector<Job>& jobs) {
  auto lines = read_lines(name);
  if (!lines) return false;
  const std::string shown = std::strcmp(name, "-") == 0 ? std::string("the standard input")
                                                        : "'" + std::string(name) + "'";
  bool planned = true;
  for (size_t i = 0; i < lines->size(); ++i) {
    std::string& text = texts.emplace_back(expanded((*lines)[i]));
    std::vector<char*> words(text.size() / 2 + 2);
    int found = SplitWords(text.data(), static_cast<int>(words.size()) - 1, words.data());
    if (found == 0) continue;
    words.resize(static_cast<size_t>(found));
    if (!plan_line(words, i + 1, shown, jobs)) planned = false;
  }
  return planned;
}

// The file a name opens, as a key that two names of one file share (as far as the names tell):
// without a format, absolute, with "." and ".." resolved, and in one case where the system's
// names ignore it.
std::string file_key(const std::string& name) {
  PictureName parsed;
  ParsePictureName(name.c_str(), &parsed);
  std::filesystem::path path(parsed.file != nullptr ? parsed.file : name);
  std::error_code failed;
  std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  std::string key = (failed ? path : absolute).lexically_normal().generic_string();
  if (NamesIgnoreCase()) {
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

// Checks the jobs together before any starts: each parses as its process will parse it, none
// reads or writes a standard stream, no two write the same file, and none writes what another
// reads. Every refusal is printed.
bool check_jobs(const std::vector<Job>& jobs) {
  bool fine = true;
  std::map<std::string, size_t> written;            // file key: the first job writing it
  std::map<std::string, std::vector<size_t>> read;  // file key: the jobs reading it
  std::vector<std::pair<std::string, size_t>> outputs;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    std::vector<char*> words;
    for (const std::string& arg : job.args)
      words.push_back(const_cast<char*>(arg.c_str()));
    ClearError();
    auto parsed = parse_words(words, kTemplate);
    const ArgValue* values = parsed->values();
    if (values == nullptr) {
      say("ERROR: %s%s: %s\n", job.label.c_str(), job.where.c_str(), gErrorText);
      fine = false;
      continue;
    }
    auto options = ReadOptions(values);
    if (!options) {
      fine = false;
      continue;
    }
    const CropJob crop = CropJobOf(values, *options);
    PictureName in, out;
    ParsePictureName(crop.in_name, &in);
    ParsePictureName(crop.out_name, &out);
    if (in.standard != 0 || out.standard != 0) {
      say(kStandardStream, job.label.c_str(), job.where.c_str());
      fine = false;
      continue;
    }
    read[file_key(crop.in_name)].push_back(i);
    for (const std::string& name : PlannedOutputs(crop)) {
      auto [first, added] = written.emplace(file_key(name), i);
      if (!added) {
        const Job& other = jobs[first->second];
        say(kSameOutput, name.c_str(), other.label.c_str(), other.where.c_str(), job.label.c_str(),
            job.where.c_str());
        fine = false;
      }
      outputs.emplace_back(name, i);
    }
  }
  for (const auto& [name, writer] : outputs) {
    auto readers = read.find(file_key(name));
    if (readers == read.end()) continue;
    for (size_t reader : readers->second) {
      if (reader == writer) continue;
      const Job& w = jobs[writer];
      const Job& r = jobs[reader];
      say(kOutputIsInput, name.c_str(), w.label.c_str(), w.where.c_str(), r.label.c_str(),
          r.where.c_str());
      fine = false;
      break;
    }
  }
  return fine;
}

// Prints `text` to `to`, every line prefixed with `label` and ": ". A line's end comes as the
// job's runtime wrote it (CR LF on Windows), and goes out as this one writes it.
void print_prefixed(FILE* to, const std::string& label, const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t length = end - at;
    if (length > 0 && text[end - 1] == '\r') --length;
    out += label + ": " + text.substr(at, length) + "\n";
    at = end + 1;
  }
  std::fwrite(out.data(), 1, out.size(), to);
}

// Runs the jobs and reports each as it ends, then the summary. Returns the exit code.
int run_jobs(std::vector<Job>& jobs, const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  const int cores = UsableCores();
  int at_once = options.jobs > 0 ? options.jobs : cores;
  if (static_cast<size_t>(at_once) > jobs.size()) at_once = static_cast<int>(jobs.size());
  const int cores_per_job = at_once > 0 && cores > at_once ? cores / at_once : 1;
  std::vector<std::vector<std::string>> commands;
  commands.reserve(jobs.size());
  for (Job& job : jobs)
    commands.push_back(std::move(job.args));

  size_t done = 0;
  size_t failed = 0;
  Progress progress(options);
  progress.begin(static_cast<int64_t>(jobs.size()), "pictures");
  auto ended = [&](size_t index, JobEnd& end) {
    const Job& job = jobs[index];
    const bool succeeded = end.started && end.signal == 0 && end.exit_code == 0;
    progress.clear();
    print_prefixed(stdout, job.label, end.output);
    std::fflush(stdout);
    if (!end.started) {
      std::fprintf(stderr, kJobNotStarted, job.label.c_str(), job.where.c_str(),
                   end.errors.c_str());
    } else {
      print_prefixed(stderr, job.label, end.errors);
    }
    if (end.dropped > 0) std::fprintf(stderr, kJobDropped, job.label.c_str(), end.dropped);
    if (end.started && !succeeded) {
      std::fprintf(stderr, kJobFailed, job.label.c_str(), job.where.c_str(),
                   HowJobEnded(end).c_str());
    }
    ++(succeeded ? done : failed);
    progress.advance();
  };
  RunJobProcesses(commands, at_once, cores_per_job, ended, [&] { progress.advance(0); });
  progress.end();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, kSummary, done, failed, seconds);
  return failed == 0 ? 0 : 1;
}

}  // namespace

bool AsksForManyPictures(const ArgValue* values) {
  return values[kTo].text != nullptr || values[kBatch].text != nullptr;
}

int RunManyPictures(const ArgValue* values) {
  auto options = ReadOptions(values);
  if (!options) return 1;
  std::vector<Job> jobs;
  std::deque<std::string> texts;
  if (options->batch != nullptr) {
    const bool alone = values[kInFile].texts == nullptr && options->to == nullptr &&
                       job_options(values, kListTemplate).empty();
    if (!alone) {
      say("%s", kBatchWithOthers);
      return 1;
    }
    if (!plan_batch(options->batch, texts, jobs)) {
      std::fputs(kNothingRun, stderr);
      return 1;
    }
  } else if (!plan_to(values, *options, "", jobs)) {
    return 1;
  }
  if (!check_jobs(jobs)) {
    std::fputs(kNothingRun, stderr);
    return 1;
  }
  return run_jobs(jobs, *options);
}

}  // namespace brisel
