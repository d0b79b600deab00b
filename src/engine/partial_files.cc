#include "engine/partial_files.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "base/utf8.h"
#include "engine/copy_job.h"
#include "engine/job_folders.h"
#include "platform/file.h"
#include "runtime/runtime.h"

namespace quarlane::engine {
namespace fsys = std::filesystem;
using provider::ProviderError;

namespace {

bool has_final_component(const fsys::path& p) {
  const auto name = p.filename();
  return !name.empty() && name != "." && name != "..";
}

std::string ends_text(const fsys::path& p) { return utf8_lossy(p.filename().native()); }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at, std::string::npos);
  return out;
}

// The longest start of `text` made of whole UTF-8 characters and at most `bytes` long.
std::string_view whole_chars_prefix(std::string_view text, std::size_t bytes) {
  std::size_t keep = std::min(text.size(), bytes);
  while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
    --keep;
  return text.substr(0, keep);
}

// A rendered archive name as a path below `folder`: a leading "/" is relative too, empty
// and "." pieces are dropped. A ".." piece, a NUL, no name at all, or a piece ending like a
// partial file (hidden from listings, and swept) is refused.
Result<fsys::path, ProviderError> below_folder(const fsys::path& folder,
                                               std::string_view rendered) {
  if (rendered.find('\0') != std::string_view::npos) {
    return fail(ProviderError::io("archive name contains a NUL character"));
  }
  std::vector<std::string_view> pieces;
  for (std::string_view rest = rendered;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (piece == "..") {
      return fail(ProviderError::io(
          "archive name leaves the destination's folder through \"..\": " + utf8_lossy(rendered)));
    }
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (pieces.empty())
    return fail(ProviderError::io("archive name names no file: \"" + utf8_lossy(rendered) + "\""));
  fsys::path out = folder;
  for (const auto piece : pieces) out /= std::string(piece);
  const auto hidden = std::find_if(pieces.begin(), pieces.end(), [](std::string_view piece) {
    return ends_with(piece, PART_SUFFIX);
  });
  if (hidden == pieces.end()) return out;
  const std::string what = hidden + 1 == pieces.end() ? "archive name" : "archive folder";
  return fail(ProviderError::io(what + " ends with " + std::string(PART_SUFFIX) + ": " +
                                utf8_lossy(out.native())));
}

// The bytes of the longest piece of `candidate` below `folder`.
std::size_t longest_piece(const fsys::path& candidate, const fsys::path& folder) {
  std::size_t longest = 0;
  for (const auto& piece : candidate.lexically_relative(folder)) {
    longest = std::max(longest, piece.native().size());
  }
  return longest;
}

// The n-th candidate archive name: "{ver}" counting up where the template has it, else a
// "_n" suffix before the extension of the rendered final component. Where a piece would
// pass kMaxNameBytes, the name is cut short between whole characters, as a partial file's
// is; what the template adds and the extension stay whole.
Result<fsys::path, ProviderError> archive_candidate(const fsys::path& folder, std::string_view tpl,
                                                    std::string_view name, std::string_view date,
                                                    std::string_view ext, std::uint32_t n) {
  const bool has_ver = tpl.find("{ver}") != std::string_view::npos;
  for (std::string_view kept = name;;) {
    auto placed = below_folder(folder, render_archive_name(tpl, kept, date, ext, has_ver ? n : 1));
    if (!placed) return placed;
    fsys::path candidate = std::move(*placed);
    if (n != 1 && !has_ver) {
      const std::string file = candidate.filename().native();
      const std::size_t dot = file.rfind('.');
      const bool has_ext = dot != std::string::npos && dot != 0;
      const std::string base = has_ext ? file.substr(0, dot) : file;
      const std::string tail = has_ext ? file.substr(dot) : std::string();
      std::string numbered = base;
      numbered.append("_").append(std::to_string(n)).append(tail);
      candidate.replace_filename(numbered);
    }
    const std::size_t longest = longest_piece(candidate, folder);
    if (longest <= kMaxNameBytes) return candidate;
    if (kept.empty()) {
      return fail(ProviderError::io("archive name does not fit in " +
                                    std::to_string(kMaxNameBytes) +
                                    " bytes, however short the name: " +
                                    utf8_lossy(candidate.lexically_relative(folder).native())));
    }
    kept = whole_chars_prefix(kept, kept.size() - std::min(kept.size(), longest - kMaxNameBytes));
  }
}

// The parts of a destination that an archive name is made of.
struct ArchiveParts {
  fsys::path folder;
  std::string name = "file";
  std::string ext;
};

ArchiveParts archive_parts(const fsys::path& dest) {
  ArchiveParts parts;
  // name and ext: the final component split at its last dot; a leading dot starts none.
  if (has_final_component(dest) && is_valid_utf8(dest.filename().native())) {
    const std::string file = dest.filename().native();
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) {
      parts.name = file;
    } else {
      parts.name = file.substr(0, dot);
      parts.ext = file.substr(dot + 1);
    }
  }
  parts.folder = dest.has_parent_path() ? dest.parent_path() : fsys::path(".");
  return parts;
}

}  // namespace

fsys::path PartialFiles::path_for(const fsys::path& dest) {
  const std::uint64_t n = next_.fetch_add(1);
  const bool has_name = has_final_component(dest);
  const std::string name = has_name ? ends_text(dest) : std::string("download");
  const std::string tail = "." + std::to_string(n) + std::string(PART_SUFFIX);
  // The name gives way to the tail where both would pass the longest name a folder takes,
  // cut between whole characters.
  const std::string file =
      std::string(whole_chars_prefix(name, kMaxNameBytes - std::min(kMaxNameBytes, tail.size()))) +
      tail;
  if (!has_name) return dest / file;
  fsys::path out = dest;
  return out.replace_filename(file);
}

bool PartialFiles::in_use(const fsys::path& path) const {
  std::lock_guard lock(mutex_);
  return names_.count(path.filename().native()) > 0;
}

void PartialFiles::hold(const fsys::path& path) {
  std::lock_guard lock(mutex_);
  names_.insert(path.filename().native());
}

void PartialFiles::let_go(const fsys::path& path) {
  std::lock_guard lock(mutex_);
  names_.erase(path.filename().native());
}

PartialFileGuard PartialFileGuard::create(std::shared_ptr<PartialFiles> files, fsys::path partial,
                                          fs::File lock, HeldFolder folder) {
  files->hold(partial);
  return PartialFileGuard(std::move(files), std::move(partial), std::move(lock), std::move(folder));
}

PartialFileGuard::PartialFileGuard(PartialFileGuard&& other) noexcept
    : files_(std::move(other.files_)),
      path_(std::exchange(other.path_, {})),
      lock_(std::move(other.lock_)),
      folder_(std::move(other.folder_)) {}

PartialFileGuard::~PartialFileGuard() {
  if (path_.empty()) return;
  (void)(folder_ ? fs::remove_file(*folder_, path_.filename()) : fs::remove_file(path_));
  files_->let_go(path_);
  // lock_ closes after this body: the file is gone before its lock is released.
}

void PartialFileGuard::disarm() {
  if (path_.empty()) return;
  files_->let_go(path_);
  path_.clear();
  lock_.close();
  folder_.reset();
}

Result<PartialFile, std::error_code> create_partial(const std::shared_ptr<PartialFiles>& files,
                                                    const fsys::path& dest) {
  auto folder = fs::open_folder(dest.has_parent_path() ? dest.parent_path() : fsys::path("."));
  if (!folder) return fail(folder.error());
  return create_partial(files, std::make_shared<const fs::File>(std::move(*folder)), dest);
}

Result<PartialFile, std::error_code> create_partial(const std::shared_ptr<PartialFiles>& files,
                                                    HeldFolder folder, const fsys::path& dest) {
  constexpr int kMaxTries = 10'000;
  std::error_code taken = std::make_error_code(std::errc::file_exists);
  for (int n = 0; n < kMaxTries; ++n) {
    fsys::path path = files->path_for(dest);
    const fsys::path name = path.filename();
    auto file = fs::create_new_for_writing(*folder, name);
    if (!file) {
      if (file.error() != std::errc::file_exists) return fail(file.error());
      continue;
    }
    // A sweep may see the new file before it is locked. It deletes a file only while holding
    // its lock, so either the sweep finds it locked and keeps it, or this lock fails (the
    // sweep holds it) or finds the name gone; then the next name is taken.
    const fs::LockOutcome lock = fs::lock_for_writing(*file);
    if (lock == fs::LockOutcome::held_elsewhere) {
      (void)fs::remove_file(*folder, name);
      continue;
    }
    if (lock == fs::LockOutcome::locked && !fs::names_file(*folder, name, *file)) continue;
    // The guard keeps the lock past the writes, through the verification and the rename.
    fs::File holder;
    if (lock == fs::LockOutcome::locked) {
      auto dup = fs::duplicate(*file);
      if (!dup) {
        (void)fs::remove_file(*folder, name);
        return fail(dup.error());
      }
      holder = std::move(*dup);
    }
    auto guard = PartialFileGuard::create(files, path, std::move(holder), std::move(folder));
    return PartialFile{std::move(path), std::move(*file), std::move(guard)};
  }
  return fail(taken);
}

std::string unix_now_string(const runtime::WallClock& clock) {
  const auto since = clock().time_since_epoch();
  if (since.count() < 0) return "0";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string render_archive_name(std::string_view tpl, std::string_view name, std::string_view date,
                                std::string_view ext, std::uint32_t ver) {
  std::string out = replace_all(std::string(tpl), "{name}", name);
  out = replace_all(std::move(out), "{date}", date);
  out = replace_all(std::move(out), "{ext}", ext);
  return replace_all(std::move(out), "{ver}", std::to_string(ver));
}

Result<fsys::path, ProviderError> first_archive_path(const fsys::path& dest, std::string_view tpl,
                                                     std::string_view date) {
  const ArchiveParts parts = archive_parts(dest);
  return archive_candidate(parts.folder, tpl, parts.name, date, parts.ext, 1);
}

Result<ArchivedFile, ProviderError> archive_existing_now(const fs::File& folder,
                                                         const fsys::path& dest,
                                                         std::string_view tpl,
                                                         std::string_view date) {
  const ArchiveParts parts = archive_parts(dest);
  constexpr std::uint32_t kMaxTries = 10'000;
  for (std::uint32_t n = 1; n <= kMaxTries; ++n) {
    auto placed = archive_candidate(parts.folder, tpl, parts.name, date, parts.ext, n);
    if (!placed) return fail(std::move(placed).error());
    const fsys::path candidate = std::move(*placed);
    if (candidate.lexically_normal() == dest.lexically_normal()) continue;
    const fsys::path below = candidate.lexically_relative(parts.folder);
    auto reached = fs::open_folder_beneath(folder, below.parent_path(), true);
    if (!reached) {
      const fs::BeneathError& error = reached.error();
      if (error.code == std::error_code(fs::kThroughLink, fs::file_category())) {
        return fail(
            ProviderError::io("archive folder leaves the destination's folder through a link: " +
                              utf8_lossy((parts.folder / error.where).native())));
      }
      return fail(ProviderError::io(error.code.message()));
    }
    const std::error_code ec =
        fs::rename_no_replace(folder, dest.filename(), *reached, candidate.filename());
    if (!ec) return ArchivedFile{std::move(*reached), candidate.filename(), candidate};
    if (ec != std::errc::file_exists) return fail(ProviderError::io(ec.message()));
  }
  return fail(ProviderError::io("no free archive name for " + utf8_lossy(dest.native())));
}

bool partial_is_removable(fs::LockOutcome lock, std::chrono::system_clock::duration age) {
  switch (lock) {
    case fs::LockOutcome::locked:
      return true;
    case fs::LockOutcome::held_elsewhere:
      return false;
    case fs::LockOutcome::cannot_tell:
      return age > std::chrono::seconds(kStalePartialAgeSecs);
  }
  return false;
}

bool is_partial_name(std::string_view name) {
  if (!ends_with(name, PART_SUFFIX)) return false;
  name.remove_suffix(PART_SUFFIX.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

Task<void> sweep_stale_partials(const JobFolders& folders, const PartialFiles& files,
                                runtime::WallClock clock, PartialLockProbe probe) {
  std::vector<const Place*> places;
  std::set<std::pair<const ChosenFolder*, fsys::path>> seen;
  for (const auto& place : folders.places) {
    if (place && seen.insert({place->chosen.get(), place->below}).second) {
      places.push_back(&*place);
    }
  }
  for (const Place* place : places) {
    auto sweep_one = [place, &files, &clock, &probe] {
      auto reached = reach_folder(*place, false);
      if (!reached) return;
      const fs::File& folder = **reached;
      auto entries = fs::read_folder(folder);
      if (!entries) return;
      const auto now = clock();
      for (const auto& entry : *entries) {
        if (!is_partial_name(entry.name) || files.in_use(entry.name)) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(entry.status.modified_seconds) +
                std::chrono::nanoseconds(entry.status.modified_nanoseconds)));
        // Held until the deletion, so no job can take up this file meanwhile.
        const fs::LockedFile lock = probe(folder, entry.name);
        if (!partial_is_removable(lock.outcome, now - modified)) continue;
        // The lock was taken on what the name held a moment ago; delete only that file.
        if (lock.outcome == fs::LockOutcome::locked &&
            !fs::names_file(folder, entry.name, lock.file))
          continue;
        (void)fs::remove_file(folder, entry.name);
      }
    };
    // The sweep ignores every failure.
    (void)co_await runtime::run_blocking(sweep_one);
  }
}

}  // namespace quarlane::engine
