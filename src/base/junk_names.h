// The junk-name test: operating-system metadata, desktop bookkeeping and lock files,
// judged on one name alone (never a path, no file access). Pure and stateless.
#pragma once

#include <array>
#include <string_view>

namespace quarlane {

// Whole names that are junk, compared ignoring ASCII case.
inline constexpr std::array<std::string_view, 19> JUNK_NAMES = {
    ".DS_Store",
    ".AppleDouble",
    ".LSOverride",
    ".DocumentRevisions-V100",
    ".Spotlight-V100",
    ".TemporaryItems",
    ".Trashes",
    ".fseventsd",
    ".VolumeIcon.icns",
    ".com.apple.timemachine.donotpresent",
    ".apdisk",
    ".localized",
    "__MACOSX",
    "Thumbs.db",
    "ehthumbs.db",
    "ehthumbs_vista.db",
    "Desktop.ini",
    "$RECYCLE.BIN",
    "System Volume Information",
};

// True for "._*", ".~lock.*", "~$*" (exact case), names ending ".lock" or ".lck" (any
// ASCII case), and the names of JUNK_NAMES (any ASCII case, full length).
bool is_junk_name(std::string_view name);

}  // namespace quarlane
