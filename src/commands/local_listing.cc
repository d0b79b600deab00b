/*
 * Lists one local folder. read_local_folder reads the entries on the calling thread, skips partial
 * files, fills in path, kind, size and time, and stable-sorts folders first by lower-case name.
 * list_local moves that work onto the blocking pool. local_entries_json_text writes the result as
 * one JSON array text with its keys in a fixed order.
 */
#include "commands/local_listing.h"

#include <algorithm>

#include "base/utf8.h"
#include "commands/unicode_lower.h"
#include "platform/file.h"
#include "platform/system_error_text.h"
#include "runtime/runtime.h"

namespace quarlane::commands {
namespace {

bool has_partial_suffix(std::string_view name) {
  return name.size() >= kPartialSuffix.size() &&
         name.substr(name.size() - kPartialSuffix.size()) == kPartialSuffix;
}

// Folder "a/" or "a" with name "b" both give "a/b"; an empty folder gives the bare name.
std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A negative time, before 1970, gives no value, which local_entries_json_text writes as null.
std::optional<std::uint64_t> seconds_since_epoch(const platform::fs::FileStatus& status) {
  if (status.modified_seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.modified_seconds);
}

// Holds the lower-case name so it is computed once per entry, not once per comparison in the sort.
struct SortableEntry {
  LocalEntry entry;
  std::string lower_name;
};

}  // namespace

std::string local_entries_json_text(const std::vector<LocalEntry>& entries) {
  // Reserved whole up front: keys, quotes and two numbers take under 80 bytes an entry, so
  // only escapes can make the text outgrow this.
  constexpr std::size_t kEntryFrameBytes = 80;
  // The estimate counts 2 for the brackets plus 80 per entry, plus the path and name bytes. For
  // two entries with a 10-byte path and a 3-byte name that is 2 + 2 × 93 = 188.
  std::size_t estimate = 2;
  for (const LocalEntry& e : entries) estimate += kEntryFrameBytes + e.path.size() + e.name.size();
  std::string out;
  out.reserve(estimate);
  auto number = [&out](const std::optional<std::uint64_t>& value) {
    out.append(value ? std::to_string(*value) : "null");
  };
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LocalEntry& e = entries[i];
    out.append(i == 0 ? "{\"path\":" : ",{\"path\":");
    append_json_string(out, e.path);
    out.append(",\"name\":");
    append_json_string(out, e.name);
    out.append(e.is_folder ? ",\"kind\":\"folder\",\"size\":" : ",\"kind\":\"file\",\"size\":");
    number(e.size);
    out.append(",\"modified\":");
    number(e.modified);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

bool compare_listing_entries(const LocalEntry& a, const LocalEntry& b) {
  // When exactly one side is a folder, that side goes first; two folders or two files fall through
  // to the name order.
  if (a.is_folder != b.is_folder) return a.is_folder;
  // std::string compares its chars as unsigned bytes (char_traits<char>::lt).
  return unicode_lower(a.name) < unicode_lower(b.name);
}

Result<std::vector<LocalEntry>, std::string> read_local_folder(const std::string& path) {
  // The system would read the path only up to the NUL and list another folder.
  if (path.find('\0') != std::string::npos) {
    return fail(std::string("file name contained an unexpected NUL byte"));
  }
  auto folder = platform::fs::read_folder(path);
  if (!folder) {
    // A folder that does not exist is an empty listing, not an error.
    if (folder.error() == std::errc::no_such_file_or_directory) return std::vector<LocalEntry>{};
    return fail(platform::system_error_text(folder.error()));
  }
  std::vector<SortableEntry> entries;
  for (platform::fs::FolderEntry& item : *folder) {
    // The suffix is tested on the raw name, before any UTF-8 conversion.
    if (has_partial_suffix(item.name)) continue;
    LocalEntry entry;
    entry.name = utf8_lossy(item.name);
    // The path is joined from the converted name, so it is built from the same text that is shown
    // as the name.
    entry.path = join(path, entry.name);
    entry.is_folder = item.status.kind == platform::fs::FileKind::folder;
    // Folders keep no size, so their "size" is written as null.
    if (!entry.is_folder) entry.size = item.status.size;
    entry.modified = seconds_since_epoch(item.status);
    std::string lower = unicode_lower(entry.name);
    entries.push_back({std::move(entry), std::move(lower)});
  }
  // The sort is stable, so names equal once lower-cased, such as "A" and "a", keep the order the
  // folder read gave them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SortableEntry& a, const SortableEntry& b) {
                     if (a.entry.is_folder != b.entry.is_folder) return a.entry.is_folder;
                     return a.lower_name < b.lower_name;
                   });
  std::vector<LocalEntry> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.entry));
  return out;
}

Task<Result<std::vector<LocalEntry>, std::string>> list_local(std::string path) {
  // The path lives in this frame until the blocking work has ended.
  auto read = [&path] { return read_local_folder(path); };
  auto listed = co_await runtime::run_blocking(read);
  if (!listed) co_return fail(listed.error().text());
  co_return std::move(*listed);
}

}  // namespace quarlane::commands
