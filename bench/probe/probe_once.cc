// Probes one file and prints the result as JSON, then the bytes this process read
// (rchar of /proc/self/io) and the time the probe took, on standard error.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "probe/probe.h"

namespace {

long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: probe_once <file>\n");
    return 2;
  }
  const long long before = bytes_read();
  const auto start = std::chrono::steady_clock::now();
  const auto result = quarlane::probe::probe_file(argv[1]);
  const auto took = std::chrono::steady_clock::now() - start;
  const long long after = bytes_read();
  std::printf("%s\n", quarlane::probe::to_json_text(result).c_str());
  std::fprintf(
      stderr, "probe_bytes_read=%lld probe_micros=%lld\n", after - before,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  return 0;
}
