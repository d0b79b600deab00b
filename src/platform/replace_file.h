// Replacing a small file as a whole: the bytes go to a temporary file in the same folder,
// which is flushed to the disk and then renamed over the target, so a reader (or a crash)
// sees the old content or the new, never a cut file. On every failure the target keeps its
// old bytes and the temporary file is removed.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/app_handle.h"

namespace quarlane::platform {

// The seam asked at each step of a replace; empty in the product.

// Exactly 0600 (a saved file of the application: only its user may read it), or exactly
// 0755 (an installed executable).
enum class FileMode { Private, Executable };

// New content written and flushed beside its target, not yet in place. Destroying it
// before a successful commit removes the temporary file.
class StagedFile {
 public:
  StagedFile(std::filesystem::path target, ReplaceFault fault)
      : target_(std::move(target)), fault_(std::move(fault)) {}
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Writes `bytes` to a new temporary file beside the target; the folder must exist.
  std::error_code write(std::string_view bytes, FileMode mode = FileMode::Private);
  // Renames the written file over the target.
  std::error_code commit();

 private:
  std::error_code injected(ReplaceStep step) const;

  std::filesystem::path target_;
  ReplaceFault fault_;
  std::filesystem::path temporary_;  // empty when there is none to remove
};

// Writes `bytes` as the whole content of `path`; the folder must exist.
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes,
                             const ReplaceFault& fault, FileMode mode = FileMode::Private);

// Creates the application's folder with mode 0700 (its missing parents as the system makes
// them); a folder that exists already is no error and keeps its mode.
std::error_code create_private_folder(const std::filesystem::path& folder);

}  // namespace quarlane::platform
