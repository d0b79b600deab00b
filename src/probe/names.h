// Fixed display texts of the probe: codec names by sample-entry code, chroma texts and the
// colour description names of H.273 code points, and the rule for printing a fourcc.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "probe/probe.h"

namespace quarlane::probe {

inline constexpr std::array<std::string_view, 4> CHROMA_NAMES = {"4:0:0", "4:2:0", "4:2:2",
                                                                 "4:4:4"};

// Appends one character per byte: 0x21..0x7E as itself, every other byte as '.'.
void fourcc_to_text(std::span<const std::uint8_t> bytes, std::string& out);
std::string fourcc_to_text(std::span<const std::uint8_t> bytes);

// The codec text of a four-character code (byte for byte, case matters).
std::string_view codec_name(std::span<const std::uint8_t, 4> code);

// Assigns all three colour fields, null where a code has no name.
void set_color_names(std::uint16_t primaries, std::uint16_t transfer, std::uint16_t matrix,
                     VideoInfo& video);

}  // namespace quarlane::probe
