/*
 * Looks up the embedded page files by request path and picks a MIME type from a file name's
 * extension. find_page_file first reduces the path to its plain part, then scans page_files() in
 * order for an exact match. mime_type_for looks only at the last path segment and matches its
 * extension against a fixed table, ignoring letter case.
 */
#include "desktop/page_assets.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quarlane::desktop {

std::optional<PageFile> find_page_file(std::string_view request_path) {
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  // This runs after the cut, so "/?x=1" and "#top" also become the entry document.
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  for (const PageFile& file : page_files()) {
    if (file.path == request_path) return file;
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the text after the last slash is searched, so a dot in a folder name does not count. The
  // last dot wins: "a.tar.gz" yields ".gz".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = name.substr(dot);
  const auto it = std::find_if(kTypes.begin(), kTypes.end(), [&](const auto& entry) {
    return entry.first.size() == ext.size() &&
           std::equal(ext.begin(), ext.end(), entry.first.begin(), [](char a, char b) {
             // Only the requested extension is lowered, and only for ASCII A to Z; the table keys
             // are lower case, so ".PNG" matches ".png".
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  });
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace quarlane::desktop
