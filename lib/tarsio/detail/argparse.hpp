// Private settings of the argument parser, visible to its tests.
#ifndef TARSIO_DETAIL_ARGPARSE_HPP
#define TARSIO_DETAIL_ARGPARSE_HPP

namespace tarsio::detail {

// How an argument that begins with '/' is read. Letter switches after '/' (/X12, /x 12) come from
// a system whose paths use backslashes, so a leading '/' could only be a switch there. Where '/'
// separates path components, /home/u/in.tga would become the switch H with "ome/u/in.tga", so an
// argument that holds a second '/' is a path there and never a letter switch.
enum class SlashRule {
  kAlwaysLetter,         // any "/L..." may be a letter switch
  kPathWhenSlashInside,  // "/L..." holding another '/' is a plain word
};

// The rule of the system we run on: kPathWhenSlashInside where absolute paths begin with '/'.
SlashRule native_slash_rule();

// The rule in force (native_slash_rule() unless changed). Tests switch it to check the other
// system's behaviour; returns the previous rule.
SlashRule slash_rule();
SlashRule set_slash_rule(SlashRule rule);

// Words of one response-file line that are used; a line with more is refused.
inline constexpr int kMaxLineWords = 64;
// Size of the buffers a response-file line is read and expanded into (511 characters each).
inline constexpr int kResponseLineBuffer = 512;
// Response files open at once; one more is refused, so a file naming itself cannot recurse on.
inline constexpr int kMaxResponseDepth = 16;

// ---- For programs that parse many unrelated command lines in one process ----
// Releases the response-file line copies kept so far, which the parser otherwise keeps for the
// rest of the process. Every value parsed from a response file dangles afterwards: call it only
// when no value array that may point into them is still in use (a fuzz target between inputs).
void release_response_lines();

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_ARGPARSE_HPP
