// A program for the spawning tests: writes each of its arguments in brackets to standard output,
// so that a test sees exactly which words arrived, and ends with the exit code given with
// "--exit N". The same program on every system, unlike the system's own tools.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
      code = std::atoi(argv[++i]);
    } else {
      std::printf("[%s]", argv[i]);
    }
  }
  return code;
}
