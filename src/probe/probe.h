// The media probe: checks one local image or MP4/QuickTime file and reports what it holds
// and any damage. A probe is synchronous, keeps no state between calls and never fails:
// every problem with the file becomes an entry of `issues` (and for some, `ok` false).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quarlane::probe {

struct VideoInfo {
  std::string codec;
  std::string codec_tag;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> fps;
  std::optional<std::uint8_t> bit_depth;
  std::optional<std::string> chroma;
  std::optional<bool> alpha;
  std::optional<std::string> color_primaries;
  std::optional<std::string> transfer;
  std::optional<std::string> matrix;
  bool operator==(const VideoInfo&) const = default;
};

struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint8_t> bit_depth;
  std::string color;
  bool alpha = false;
  bool operator==(const ImageInfo&) const = default;
};

struct ProbeResult {
  std::string kind;       // "image", "video" or "other"
  std::string container;  // display name of the container or image format
  bool checked = false;
  bool ok = true;
  std::vector<std::string> issues;
  std::optional<double> duration_secs;
  std::optional<VideoInfo> video;
  std::optional<ImageInfo> image;
  bool operator==(const ProbeResult&) const = default;
};

// Routes by name and signature, then checks the file. Never fails.
ProbeResult probe_file(const std::string& path);

// Whether bytes 4..7 of the file are "ftyp"; false when it cannot be opened or read.
bool has_ftyp_signature(const std::string& path);
// The result of a file that is not checked; `lower_extension` empty when there is none.
ProbeResult other_result(std::string_view lower_extension);
// Decodes the whole image; `lower_extension` names the format when no signature matches.
ProbeResult probe_image(const std::string& path, std::string_view lower_extension);
// Walks the top-level boxes of an MP4/QuickTime file and parses its movie box.
ProbeResult probe_video(const std::string& path);

// Writes one compact JSON object into a growable buffer, member by member.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) {}
  void text(std::string_view name, std::string_view value);
  void optional_text(std::string_view name, const std::optional<std::string>& value);
  void boolean(std::string_view name, std::optional<bool> value);
  void integer(std::string_view name, std::uint64_t value);
  // Shortest round-trip form, ".0" kept on integral values; null when absent or not finite.
  void number(std::string_view name, std::optional<double> value);
  void raw(std::string_view name, std::string_view json);
  void close();

 private:
  void key(std::string_view name);
  void text_value(std::string_view text);
  std::string& out_;
  bool first_ = true;
};

// The compact JSON object the page receives, members in declaration order.
std::string to_json_text(const ProbeResult& result);
// Adds the member "bit_depth" (an integer or null) to an object being written.
void write_bit_depth(ObjectWriter& object, std::optional<std::uint8_t> value);

}  // namespace quarlane::probe
