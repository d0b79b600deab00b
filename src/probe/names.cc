/*
 * Maps raw codes read from a file to the probe's fixed display texts. A codec code is compared
 * byte for byte against a table of four-character texts in order, and any code not in the table
 * gets one fixed fallback text. Each colour lookup returns nothing for a code outside its switch,
 * so set_color_names leaves that field null rather than inventing a name. Fourcc printing keeps
 * each byte as one character.
 */
#include "probe/names.h"

#include <optional>

namespace quarlane::probe {
namespace {

// Only the first four characters of the literal are compared, so its terminating NUL is never
// read.
bool is(std::span<const std::uint8_t, 4> code, const char (&text)[5]) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (code[i] != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

std::optional<std::string> primaries_name(std::uint16_t code) {
  switch (code) {
    case 1:
      return "Rec.709";
    case 5:
      return "Rec.601 (PAL)";
    case 6:
      return "Rec.601 (NTSC)";
    case 9:
      return "Rec.2020";
    case 11:
      return "DCI-P3";
    case 12:
      return "Display P3";
    default:
      return std::nullopt;
  }
}

// Four code points share one SDR text, so this name cannot be mapped back to a single code.
std::optional<std::string> transfer_name(std::uint16_t code) {
  switch (code) {
    case 1:
    case 6:
    case 14:
    case 15:
      return "SDR (BT.709/2020)";
    case 13:
      return "sRGB";
    case 16:
      return "PQ (HDR10)";
    case 18:
      return "HLG";
    default:
      return std::nullopt;
  }
}

// Code 0 has a name here, so a zero matrix code gives "RGB", not null.
std::optional<std::string> matrix_name(std::uint16_t code) {
  switch (code) {
    case 0:
      return "RGB";
    case 1:
      return "Rec.709";
    case 6:
      return "Rec.601";
    case 9:
      return "Rec.2020 (non-const)";
    default:
      return std::nullopt;
  }
}

}  // namespace

void fourcc_to_text(std::span<const std::uint8_t> bytes, std::string& out) {
  // Each byte yields exactly one character, so a four-byte code always prints as four characters;
  // for example 'a','v',0x00,'1' gives "av.1". Space (0x20) is also replaced.
  for (std::uint8_t b : bytes) out.push_back(b >= 0x21 && b <= 0x7E ? static_cast<char>(b) : '.');
}

std::string fourcc_to_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  fourcc_to_text(bytes, out);
  return out;
}

std::string_view codec_name(std::span<const std::uint8_t, 4> code) {
  struct Entry {
    // Binds to the string literals in the table below, which have static storage, so the reference
    // stays valid.
    const char (&code)[5];
    std::string_view name;
  };
  static constexpr Entry kCodecs[] = {
      {"avc1", "H.264 / AVC"},
      {"avc3", "H.264 / AVC"},
      {"hvc1", "HEVC / H.265"},
      {"hev1", "HEVC / H.265"},
      {"dvhe", "Dolby Vision (HEVC)"},
      {"dvh1", "Dolby Vision (HEVC)"},
      {"av01", "AV1"},
      {"vp09", "VP9"},
      {"mp4v", "MPEG-4 Visual"},
      {"apch", "ProRes 422 HQ"},
      {"apcn", "ProRes 422"},
      {"apcs", "ProRes 422 LT"},
      {"apco", "ProRes 422 Proxy"},
      {"ap4h", "ProRes 4444"},
      {"ap4x", "ProRes 4444 XQ"},
      {"aprh", "ProRes RAW"},
      {"aprn", "ProRes RAW"},
  };
  for (const auto& e : kCodecs) {
    if (is(code, e.code)) return e.name;
  }
  // Returned for any code missing from the table, including a known code in a different letter
  // case.
  return "Unknown codec";
}

void set_color_names(std::uint16_t primaries, std::uint16_t transfer, std::uint16_t matrix,
                     VideoInfo& video) {
  // Every field is reassigned, so a name set earlier is cleared to null when the new code has no
  // entry.
  video.color_primaries = primaries_name(primaries);
  video.transfer = transfer_name(transfer);
  video.matrix = matrix_name(matrix);
}

}  // namespace quarlane::probe
