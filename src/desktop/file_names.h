// Paths that the native dialogs hand out, as text for the page. GLib gives a path as bytes
// in the file-name encoding; the page and the core use UTF-8 text, and the core reaches a
// file by exactly that text's bytes. So a path is answered only when its text is the same
// bytes on disk, never a repaired or re-encoded one that would name another folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quarlane::desktop {

// The text of a path given as bytes in `charset` (the file-name encoding as
// g_get_filename_charsets reports it, "UTF-8" on most systems), converted the way
// g_filename_to_utf8 does; or the refusal to show when the path cannot be that text.
Result<std::string, std::string> path_text(std::string_view native, const std::string& charset);

// The same in the process's own file-name encoding.
Result<std::string, std::string> path_text(std::string_view native);

}  // namespace quarlane::desktop
