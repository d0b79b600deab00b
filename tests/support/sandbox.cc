/*
 * Gives each Sandbox its own temporary folder, made by mkdtemp and removed with everything in it
 * when the Sandbox ends. write and read move whole files as raw bytes. wait_past_change_time spins
 * until the coarse real-time clock passes a file's change stamp.
 */
#include "support/sandbox.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quarlane::testing {

Sandbox::Sandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarlane-test-XXXXXX").string();
  // mkdtemp overwrites the trailing XXXXXX in place, so afterwards pattern names the folder it
  // created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Owner rights are added back first so remove_all can enter folders a test locked; errors land
  // in ec, so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path Sandbox::write(const std::string& relative,
                                     const std::string& content) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
  return file;
}

std::string Sandbox::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Sandbox::wait_past_change_time(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) throw std::runtime_error("no file to wait on");
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // The clock must be strictly later than the stamp: with a change stamp of 5.200 s, a reading
    // of 5.200 s keeps looping and 5.204 s returns.
    if (now.tv_sec > st.st_ctim.tv_sec ||
        (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
      return;
    }
    // The 30-second steady_clock bound turns a clock that never advances into a thrown error
    // instead of a hung test.
    if (std::chrono::steady_clock::now() > bound) throw std::runtime_error("the clock stood");
    std::this_thread::yield();
  }
}

}  // namespace quarlane::testing
