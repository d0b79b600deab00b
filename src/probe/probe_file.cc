// Routing of one probe (by name, then by the "ftyp" signature), the "other" result, the
// image check over our decoder layer and the file side of the video check. Files are
// opened read-only, non-blocking and only when regular, so no file can stall the worker.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "base/junk_names.h"
#include "base/utf8.h"
#include "probe/boxes.h"
#include "probe/file_access.h"
#include "probe/image_decoder.h"
#include "probe/probe.h"
#include "probe/unicode_upper.h"

namespace quarlane::probe {
namespace {

// Compared after ASCII lower-casing, so "JPG" also matches.
constexpr std::string_view kImageExtensions[] = {"jpg",  "jpeg", "png", "tif",
                                                 "tiff", "bmp",  "gif", "webp"};
constexpr std::string_view kVideoExtensions[] = {"mp4", "mov", "m4v", "qt"};

bool listed(std::span<const std::string_view> list, std::string_view value) {
  for (auto item : list) {
    if (item == value) return true;
  }
  return false;
}

// Trailing slashes are stripped, but a lone "/" is kept; for example "a/b.png//" gives "b.png",
// and "/" gives an empty name.
std::string_view file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // These are directory entries rather than file names, so they give an empty name and therefore
  // no extension.
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

// Only A to Z change; bytes of multibyte UTF-8 text are left as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The extension of a file name: after its last '.', none when that '.' is the first
// character or the last one, or when it is not valid UTF-8.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // For example ".png" and "a." have no extension, and "a.b.MP4" gives "MP4".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  const std::string_view ext = name.substr(dot + 1);
  return is_valid_utf8(ext) ? ext : std::string_view{};
}

// Reads of the open file; the source lives no longer than the file.
ByteSource source_of(const ProbeFile& file) {
  // Captures the file by reference, so the source must not outlive *file; probe_image and
  // probe_video use both within one scope.
  return ByteSource{file.length(), [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
                      return file.read_at(offset, out);
                    }};
}

ProbeResult started(std::string kind, std::string container) {
  ProbeResult r;
  r.kind = std::move(kind);
  r.container = std::move(container);
  r.checked = true;
  r.ok = true;
  return r;
}

std::optional<ImageInfo> image_info(const DecodedImage& image) {
  struct Row {
    const char* color;
    bool alpha;
    std::uint8_t bits;
  };
  auto row = [](ImageLayout layout) -> Row {
    switch (layout) {
      case ImageLayout::Grey8:
        return {"Grayscale", false, 8};
      case ImageLayout::GreyAlpha8:
        return {"Grayscale + alpha", true, 8};
      case ImageLayout::Rgb8:
        return {"RGB", false, 8};
      case ImageLayout::Rgba8:
        return {"RGBA", true, 8};
      case ImageLayout::Grey16:
        return {"Grayscale", false, 16};
      case ImageLayout::GreyAlpha16:
        return {"Grayscale + alpha", true, 16};
      case ImageLayout::Rgb16:
        return {"RGB", false, 16};
      case ImageLayout::Rgba16:
        return {"RGBA", true, 16};
      case ImageLayout::Rgb32F:
        return {"RGB", false, 32};
      case ImageLayout::Rgba32F:
        return {"RGBA", true, 32};
    }
    // Reached only for a layout value outside the listed enumerators.
    return {"RGB", false, 8};
  }(image.layout);
  // Field order follows ImageInfo: width, height, bit_depth, color, alpha.
  return ImageInfo{image.width, image.height, row.bits, row.color, row.alpha};
}

}  // namespace

ProbeResult other_result(std::string_view lower_extension) {
  ProbeResult r;
  r.kind = "other";
  // The upper-cased extension, which is empty when there is none.
  r.container = unicode_upper(lower_extension);
  r.checked = false;
  r.ok = true;
  return r;
}

bool has_ftyp_signature(const std::string& path) {
  auto file = ProbeFile::open(path);
  if (!file) return false;
  std::array<std::uint8_t, 12> head{};
  if (!file->read_at(0, head)) return false;
  // Twelve bytes are read, but only bytes 4 to 7 are compared.
  return std::memcmp(head.data() + 4, "ftyp", 4) == 0;
}

ProbeResult probe_image(const std::string& path, std::string_view lower_extension) {
  ProbeResult r = started("image", unicode_upper(lower_extension));
  auto file = ProbeFile::open(path);
  if (!file) {
    r.ok = false;
    r.issues.push_back("cannot open image: " + file.error());
    return r;
  }
  std::array<std::uint8_t, 16> head{};
  // The head is capped at the file length, so a file shorter than 16 bytes is still sniffed from
  // what it has, and an empty file gives an empty head.
  const std::size_t head_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file->length(), head.size()));
  // Cleared so that a failed read with no OS error is told apart from one with an OS error.
  errno = 0;
  if (!file->read_at(0, std::span(head).first(head_size))) {
    r.ok = false;
    r.issues.push_back("cannot open image: " + (errno != 0
                                                    ? os_error_text(errno)
                                                    : std::string("failed to fill whole buffer")));
    return r;
  }
  auto format = sniff_image_format(std::span(head).first(head_size));
  // The content wins over the name; the extension is used only when no signature matches.
  if (!format) format = format_from_extension(lower_extension);
  // When a format is found, its name replaces the upper-cased extension.
  if (format) r.container = std::string(image_format_name(*format));
  if (!format) {
    r.ok = false;
    r.issues.push_back("image is corrupt / truncated: the image format could not be determined");
    return r;
  }
  MemoryBudget budget(kMaxDecodedBytes);
  auto decoded = decode_image(*format, source_of(*file), budget);
  // An unsupported layout is not damage: checked becomes false while ok stays true.
  if (!decoded && decoded.error().kind == DecodeFailure::Kind::Unsupported) {
    r.checked = false;
    r.issues.push_back("image not checked: " + decoded.error().text);
    return r;
  }
  if (!decoded) {
    r.ok = false;
    r.issues.push_back("image is corrupt / truncated: " + decoded.error().text);
    return r;
  }
  r.image = image_info(*decoded);
  return r;
}

ProbeResult probe_video(const std::string& path) {
  ProbeResult r = started("video", "MP4");
  auto file = ProbeFile::open(path);
  if (!file) {
    r.ok = false;
    r.issues.push_back("cannot open file: " + file.error());
    return r;
  }
  MemoryBudget budget(kMaxMoovBytes);
  // r is passed in for walk_top_level to fill with what it finds.
  walk_top_level(source_of(*file), r, budget);
  return r;
}

ProbeResult probe_file(const std::string& path) {
  const std::string_view raw_name = file_name_of(path);
  // A name that is not valid UTF-8 counts as empty for the junk check, while the extension is
  // still taken from the raw name.
  const std::string_view name = is_valid_utf8(raw_name) ? raw_name : std::string_view{};
  const std::string ext = ascii_lower(extension_of(raw_name));
  // Junk names are checked first, so such a file is "other" even when its extension is an image or
  // video one.
  if (is_junk_name(name)) return other_result(ext);
  if (listed(kImageExtensions, ext)) return probe_image(path, ext);
  if (listed(kVideoExtensions, ext)) return probe_video(path);
  // Reached only for a file whose extension is in neither list; such a file is opened to look for
  // the signature.
  if (has_ftyp_signature(path)) return probe_video(path);
  return other_result(ext);
}

}  // namespace quarlane::probe
