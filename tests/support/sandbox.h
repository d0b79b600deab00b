// A temporary folder for file tests, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace quarlane::testing {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes a file (creating its folders) and returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;
  static std::string read(const std::filesystem::path& file);
  // Waits until the clock that stamps a file's changes has passed `file`'s change time, so
  // that its next change gets a later one: the stamp may come from a clock that moves only
  // every few milliseconds.
  static void wait_past_change_time(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

}  // namespace quarlane::testing
