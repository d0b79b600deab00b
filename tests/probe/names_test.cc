/*
 * Checks the probe's naming helpers through tables. fourcc_to_text turns four-byte codes into
 * printable text, codec_name maps an exact four-byte code to a codec name, and set_color_names
 * turns primaries, transfer and matrix code numbers into names on a VideoInfo. Each failure prints
 * its case to show which entry broke.
 */
#include "probe/names.h"

#include <gtest/gtest.h>

namespace quarlane::probe {
namespace {

// Views the first four bytes of a four-letter literal as a fixed-size span, leaving out the fifth,
// the terminating NUL.
std::span<const std::uint8_t, 4> code(const char (&text)[5]) {
  return std::span<const std::uint8_t, 4>(reinterpret_cast<const std::uint8_t*>(text), 4);
}

TEST(ProbeNames, PrintsFourccBytesAsPrintableAsciiOrDots) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {{"avc1", "avc1"}, {"raw ", "raw."}, {std::string(4, '\0'), "...."},
               {"\x7F", "."},    {"\xA9", "."},    {"!~\x20\x21", "!~.!"}};
  // The cases hold printable text to '!' through '~': space, DEL, NUL and high bytes each print as
  // one dot, and a one-byte input gives one character.
  for (const auto& c : cases) {
    EXPECT_EQ(
        fourcc_to_text({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}),
        c.text)
        << c.text;
  }
}

TEST(ProbeNames, NamesCodecsByExactCode) {
  const struct {
    const char (&code)[5];
    std::string_view name;
  } cases[] = {{"avc1", "H.264 / AVC"},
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
               {"APCN", "Unknown codec"},
               {"avc2", "Unknown codec"}};
  // Matching is exact: uppercase APCN and the near miss avc2 both fall back to "Unknown codec".
  for (const auto& c : cases) EXPECT_EQ(codec_name(code(c.code)), c.name) << c.code;
}

TEST(ProbeNames, AssignsAllThreeColourNamesOnEveryCall) {
  using Opt = std::optional<std::string>;
  const struct {
    std::uint16_t p, t, m;
    Opt primaries, transfer, matrix;
  } cases[] = {
      {1, 1, 1, "Rec.709", "SDR (BT.709/2020)", "Rec.709"},
      {12, 18, 9, "Display P3", "HLG", "Rec.2020 (non-const)"},
      {9, 16, 9, "Rec.2020", "PQ (HDR10)", "Rec.2020 (non-const)"},
      {5, 6, 6, "Rec.601 (PAL)", "SDR (BT.709/2020)", "Rec.601"},
      {6, 14, 0, "Rec.601 (NTSC)", "SDR (BT.709/2020)", "RGB"},
      {11, 13, 1, "DCI-P3", "sRGB", "Rec.709"},
      {2, 2, 2, std::nullopt, std::nullopt, std::nullopt},
      {0, 17, 5, std::nullopt, std::nullopt, std::nullopt},
      {257, 15, 257, std::nullopt, "SDR (BT.709/2020)", std::nullopt},
  };
  for (const auto& c : cases) {
    VideoInfo v;
    // Presetting all three fields makes a nullopt result prove that the call cleared the old value
    // rather than leaving it.
    v.color_primaries = v.transfer = v.matrix = "earlier";
    // Each code is named on its own: in the last case transfer 15 is named, while 257 gives
    // nullopt for both primaries and matrix.
    set_color_names(c.p, c.t, c.m, v);
    EXPECT_EQ(v.color_primaries, c.primaries) << c.p;
    EXPECT_EQ(v.transfer, c.transfer) << c.t;
    EXPECT_EQ(v.matrix, c.matrix) << c.m;
  }
}

}  // namespace
}  // namespace quarlane::probe
