// The settings reader with lines expanded for environment references, and the queries on what it
// read (see readini_target.hpp for the input's layout).
#include "readini_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarsio::fuzz::read_ini_input(data, size, false);
  return 0;
}
