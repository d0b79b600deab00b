// The page's files and the window icon, embedded into the executable by the build (the
// page's build output, or the built-in placeholder page when there is no page project).
// Each file is looked up by its path from the output folder's root ("/index.html").
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quarlane::desktop {

struct PageFile {
  std::string_view path;  // "/index.html", "/assets/index-3f9a.js"
  std::string_view mime;  // "text/html", ...
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;

  std::span<const unsigned char> bytes() const { return {begin, end}; }
};

std::span<const PageFile> page_files();

// The file served for a request path: "/" is the entry document; a query or fragment is
// ignored. Nothing for an unknown path.
std::optional<PageFile> find_page_file(std::string_view request_path);

// The default window icon as embedded PNG bytes (32 x 32, RGBA).
std::span<const unsigned char> window_icon_png();

// The MIME type for a file name, by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace quarlane::desktop
