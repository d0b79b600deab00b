/*
 * Turns a path from GLib into UTF-8 text only when that text is byte for byte the path itself.
 * UTF-8 names are validated; others are converted with g_convert and then compared with the
 * original bytes. Any failure or mismatch yields the refusal message instead of a path.
 */
#include <glib.h>

#include <memory>
#include <utility>

#include "base/utf8.h"
#include "desktop/file_names.h"

namespace quarlane::desktop {
namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

std::string refusal(std::string_view shown) {
  return "Cannot use \u201c" + std::string(shown) +
         "\u201d: its path cannot be represented as UTF-8 text. Rename the folder or choose "
         "another one.";
}

}  // namespace

Result<std::string, std::string> path_text(std::string_view native, const std::string& charset) {
  std::string text;
  // Charset names match ASCII case-insensitively, so "utf-8" and "UTF8" count too.
  if (g_ascii_strcasecmp(charset.c_str(), "UTF-8") == 0 ||
      g_ascii_strcasecmp(charset.c_str(), "UTF8") == 0) {
    if (!g_utf8_validate(native.data(), static_cast<gssize>(native.size()), nullptr)) {
      return fail(refusal(utf8_lossy(native)));
    }
    text = native;
  } else {
    gsize written = 0;
    GError* error = nullptr;
    std::unique_ptr<char, GFree> converted(g_convert(native.data(),
                                                     static_cast<gssize>(native.size()), "UTF-8",
                                                     charset.c_str(), nullptr, &written, &error));
    if (error != nullptr) g_error_free(error);
    // A path that cannot be converted is shown with its bad bytes replaced.
    if (!converted) return fail(refusal(utf8_lossy(native)));
    text.assign(converted.get(), written);
  }
  // A legacy file-name encoding gives other bytes for a non-ASCII name: the core would
  // create and fill a different folder.
  if (text != native) return fail(refusal(text));
  return success(std::move(text));
}

Result<std::string, std::string> path_text(std::string_view native) {
  const gchar** charsets = nullptr;
  g_get_filename_charsets(&charsets);
  // When no charset is reported, UTF-8 is assumed.
  return path_text(native, charsets != nullptr && charsets[0] != nullptr ? charsets[0] : "UTF-8");
}

}  // namespace quarlane::desktop
