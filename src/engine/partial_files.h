// Partial files and archiving. A copy writes into "<name>.<n>.quarlane-part" beside its
// destination, <n> from one process-wide counter and skipped while anything (another
// run's partial file, a link) is at that name, and a guard deletes that file unless the
// copy disarms it after the final rename. Partial files of this process that are
// still in use are remembered, so the stale-partial sweep never deletes them. Archiving
// moves a file about to be replaced to a name built from a template and never overwrites
// anything on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/copy_request.h"
#include "engine/local_file.h"
#include "provider/model/errors.h"
#include "runtime/asio.h"
#include "runtime/sleep.h"

namespace quarlane::engine {

inline constexpr std::string_view PART_SUFFIX = ".quarlane-part";
inline constexpr std::int64_t kStalePartialAgeSecs = 3600;

// The partial-file path for a destination; every call takes a new number.
std::filesystem::path partial_path(const std::filesystem::path& dest);

// Deletes its partial file when dropped while armed. While armed, the path counts as in
// use by this process.
class PartialFileGuard {
 public:
  static PartialFileGuard create(std::filesystem::path partial);
  PartialFileGuard() = default;  // holds nothing
  PartialFileGuard(PartialFileGuard&& other) noexcept;
  PartialFileGuard& operator=(PartialFileGuard&&) = delete;
  PartialFileGuard(const PartialFileGuard&) = delete;
  ~PartialFileGuard();

  void disarm();
  bool armed() const { return !path_.empty(); }

 private:
  explicit PartialFileGuard(std::filesystem::path partial) : path_(std::move(partial)) {}
  std::filesystem::path path_;
};

// A partial file this copy created and owns: open for writing, deleted by its guard.
struct PartialFile {
  std::filesystem::path path;
  fs::File file;
  PartialFileGuard guard;
};

// Creates the partial file of `dest` under the first free partial path. An existing name
// is never opened: a link is not followed and another run's file is not shared.
Result<PartialFile, std::error_code> create_partial(const std::filesystem::path& dest);

// True while an armed guard of this process holds the path.
bool partial_in_use(const std::filesystem::path& path);

// Whole seconds since 1970-01-01 UTC in decimal; "0" before 1970.
std::string unix_now_string(const runtime::WallClock& clock);

std::string render_archive_name(std::string_view tpl, std::string_view name,
                                std::string_view date, std::string_view ext, std::uint32_t ver);

// Moves the file at `dest` to its archive path (a free name; never over an existing file)
// and answers that path.
Task<Result<std::filesystem::path, provider::ProviderError>> archive_existing(std::filesystem::path dest,
                                                             std::string tpl, std::string date);

// Deletes partial files older than an hour in the items' destination folders. Never fails.
Task<void> sweep_stale_partials(const std::vector<CopyItem>& items, runtime::WallClock clock);

}  // namespace quarlane::engine
