// The local side of the browser: one level of one local folder, folders first and then by
// the full Unicode lower-case form of the names, partial files of running copies hidden,
// links reported as what they are and never followed. Reads the file system only, on the
// blocking pool; keeps nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime/asio.h"

namespace quarlane::commands {

inline constexpr std::string_view kPartialSuffix = ".quarlane-part";

struct LocalEntry {
  std::string path;
  std::string name;
  bool is_folder = false;
  std::optional<std::uint64_t> size;      // files only
  std::optional<std::uint64_t> modified;  // whole seconds since 1970; none before 1970
};

// The answer of list_local: an array of {"path","name","kind","size","modified"}, keys in
// this order, written straight into one text (a listing can hold 100,000 entries).
std::string local_entries_json_text(const std::vector<LocalEntry>& entries);

// True when a goes before b: folders first, then by lower-case name, byte for byte.
bool compare_listing_entries(const LocalEntry& a, const LocalEntry& b);

// The listing itself, on the calling thread. A folder that does not exist gives an empty
// list; a path holding a NUL byte is refused; any other failure is the system error's
// display text.
Result<std::vector<LocalEntry>, std::string> read_local_folder(const std::string& path);

// read_local_folder on the blocking pool.
Task<Result<std::vector<LocalEntry>, std::string>> list_local(std::string path);

}  // namespace quarlane::commands
