// Replacing a small file as a whole: the bytes go to a temporary file in the same folder,
// which is flushed to the disk and then renamed over the target, so a reader (or a crash)
// sees the old content or the new, never a cut file.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quarlane::lib {

// Writes `bytes` as the whole content of `path`; the folder must exist. On failure the
// target is unchanged and no temporary file is left behind.
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quarlane::lib
