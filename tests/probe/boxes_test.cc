/*
 * Tests the MP4 box reader at four levels: the top-level walk over a file read through a
 * ByteSource, BoxIter over one level of boxes, parse_moov for the movie duration and the first
 * video track, and parse_sample_entry and read_time_header for codec, colour and size limits.
 * Files are built in memory with the box_builder helpers. walk wraps a Blob in a ByteSource that
 * can be told to fail the read starting at one offset, and charges a MemoryBudget so a test can
 * check the most payload held at once. Each table case streams its name into every assertion so a
 * failure says which case broke.
 */
#include "probe/boxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "box_builder.h"

namespace quarlane::probe {
namespace {

using namespace quarlane::probe::testing;

Bytes bytes_of(const Blob& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

// Walks a file held in memory; a read that starts at `unreadable` fails.
ProbeResult walk(const Blob& file, MemoryBudget& budget,
                 std::optional<std::uint64_t> unreadable = std::nullopt) {
  // The result starts as a checked MP4 video, and the walk fills in the rest. A qt brand is what
  // replaces MP4 in the container test.
  ProbeResult r;
  r.kind = "video";
  r.container = "MP4";
  r.checked = true;
  // The source reports the blob's length as the file size and serves ranges copied from it. A read
  // that starts exactly at unreadable fails, as a read error would.
  const ByteSource source{file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) {
                            if (offset == unreadable) return false;
                            // The check compares against the remaining length so that offset plus
                            // length cannot overflow: in a 100-byte file, offset 98 with length 4
                            // fails, since 2 < 4.
                            if (offset > file.size() || file.size() - offset < out.size())
                              return false;
                            // An empty span may have no data pointer, so the copy is skipped for
                            // it.
                            if (!out.empty())
                              std::memcpy(out.data(), file.data() + offset, out.size());
                            return true;
                          }};
  walk_top_level(source, r, budget);
  return r;
}

ProbeResult walk(const Blob& file) {
  // The real cap serves as the budget; only the one-payload-at-a-time test sets a smaller one.
  MemoryBudget budget(kMaxMoovBytes);
  return walk(file, budget);
}

// Takes a moov payload, meaning the bytes after its 8-byte header, and parses it with no top-level
// walk and no ByteSource.
ProbeResult parse(const Blob& moov_payload) {
  ProbeResult r;
  parse_moov(bytes_of(moov_payload), r);
  return r;
}

const std::string kNoMoov =
    "no moov atom \xE2\x80\x94 file is incomplete (interrupted upload/download)";
const std::string kNoMdat = "no mdat atom \xE2\x80\x94 media payload missing";
const Blob kFtyp = box("ftyp", Blob("isom") + u32(512) + "isomiso2");
// An mvhd with timescale 1000 and duration 5000 describes a 5 s movie; it is 28 bytes, and 36
// bytes inside its moov.
const Blob kMoov = box("moov", {box("mvhd", time_header_v0(1000, 5000))});

// Each case fixes ok and the exact issues in order. A moov cut short after mdat still leaves ok
// true, while an image with meta and no moov does not. A cut mdat is reported before the missing
// moov or mdat that follows it.
TEST(BoxWalk, ReportsStructuralIssuesOfTheTopLevel) {
  const struct {
    std::string name;
    Blob file;
    bool ok;
    std::vector<std::string> issues;
  } cases[] = {
      {"empty file", "", false, {kNoMoov}},
      {"seven bytes", zeros(7), false, {kNoMoov}},
      {"whole ftyp moov mdat", kFtyp + kMoov + box("mdat", zeros(16)), true, {}},
      {"moov cut short after mdat",
       kFtyp + box("mdat", zeros(4)) + kMoov.substr(0, kMoov.size() - 3),
       true,
       {"truncated: 'moov' box runs past end of file"}},
      {"mdat cut short after moov",
       kFtyp + kMoov + box("mdat", zeros(64)).substr(0, 20),
       true,
       {"truncated: 'mdat' box runs past end of file", kNoMdat}},
      {"mdat cut short before moov",
       kFtyp + box("mdat", zeros(64)).substr(0, 20),
       false,
       {"truncated: 'mdat' box runs past end of file", kNoMoov}},
      {"box of size 4",
       kFtyp + u32(4) + "free" + kMoov,
       false,
       {"malformed box 'free' (size 4)", kNoMoov}},
      {"64-bit size of 8",
       kFtyp + u32(1) + "free" + u64(8) + kMoov,
       false,
       {"malformed box 'free' (size 8)", kNoMoov}},
      {"64-bit size header cut",
       kMoov + box("mdat", {}) + u32(1) + "free" + zeros(4),
       true,
       {"truncated box header"}},
      {"zero bytes at a boundary", kMoov + box("mdat", {}) + zeros(24), true, {}},
      {"empty moov", box("moov", {}) + box("mdat", {}), true, {}},
      {"mdat of 2^64-1",
       kMoov + u32(1) + "mdat" + u64(~0ull) + zeros(8),
       true,
       {"truncated: 'mdat' box runs past end of file", kNoMdat}},
      {"last mdat of size 0", kMoov + u32(0) + "mdat" + zeros(100), true, {}},
      {"moov without mdat", kFtyp + kMoov, true, {kNoMdat}},
      {"heif image", kFtyp + box("meta", zeros(20)) + box("mdat", zeros(10)), false, {kNoMoov}},
      {"type with a space",
       box("raw ", zeros(4)) + u32(3) + "a\x01 b" + kMoov,
       false,
       {"malformed box 'a..b' (size 3)", kNoMoov}},
  };
  // Zero bytes at a box boundary and a last mdat of size 0 raise nothing. An mdat claiming 2^64-1
  // bytes counts as cut and so as missing. In "a\x01 b" the control byte and the space both print
  // as '.'.
  for (const auto& c : cases) {
    const ProbeResult r = walk(c.file);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.issues, c.issues) << c.name;
  }
}

// With two ftyp boxes the last brand decides, so qt followed by M4V gives MP4.
TEST(BoxWalk, ParsesTheLastWholeMovieAndTakesTheContainerFromTheLastBrand) {
  const Blob qt = box("ftyp", Blob("qt  ") + u32(0));
  const Blob other = box("ftyp", Blob("M4V ") + u32(0));
  const Blob moov2 = box("moov", {box("mvhd", time_header_v0(600, 0))});
  EXPECT_EQ(walk(qt + kMoov + box("mdat", {})).container, "QuickTime (MOV)");
  EXPECT_EQ(walk(qt + other + kMoov + box("mdat", {})).container, "MP4");
  // Of two whole movies the later one is parsed: moov2 has duration 0 at timescale 600, so the
  // result is 0.0, not 5.0.
  const ProbeResult r = walk(kFtyp + kMoov + moov2 + box("mdat", {}));
  EXPECT_EQ(r.duration_secs, 0.0);
  // A moov cut to 10 bytes, while its header claims 36, yields no duration and no video.
  const ProbeResult cut = walk(kFtyp + box("mdat", {}) + kMoov.substr(0, 10));
  EXPECT_EQ(cut.duration_secs, std::nullopt);
  EXPECT_EQ(cut.video, std::nullopt);
}

// Two movie boxes are never held at once: with a budget of the larger payload alone, the
// later box still replaces the earlier, and when it cannot be read the earlier one (read
// again) is the one parsed.
TEST(BoxWalk, HoldsOneMoviePayloadAtATime) {
  const Blob first = kMoov;  // 5 s
  const Blob second = box("moov", {box("mvhd", time_header_v0(600, 1200)), box("free", zeros(64))});
  // The payloads are 28 and 100 bytes; the second holds a 28-byte mvhd and a 72-byte free box.
  const std::uint64_t first_payload = first.size() - 8, second_payload = second.size() - 8;
  const Blob file = kFtyp + first + second + box("mdat", {});
  // 24 bytes of ftyp, 36 of the first moov and 8 of the second header put this at offset 68, where
  // the second payload's read starts, so failing it leaves the second movie unread.
  const std::uint64_t second_at = kFtyp.size() + first.size() + 8;
  const struct {
    std::string name;
    std::uint64_t limit;
    std::optional<std::uint64_t> unreadable;
    std::vector<std::string> issues;
    double duration;
  } cases[] = {
      {"the later replaces the earlier", second_payload, std::nullopt, {}, 2.0},
      {"an unreadable later keeps the earlier",
       second_payload,
       second_at,
       {"could not read moov atom"},
       5.0},
      {"a later beyond the budget keeps the earlier",
       second_payload - 1,
       std::nullopt,
       {"could not read moov atom"},
       5.0},
  };
  // With a budget of 99 the second movie cannot be held, so the first is read again and gives 5 s;
  // with 100 the second replaces it and gives 1200 / 600 = 2 s.
  for (const auto& c : cases) {
    MemoryBudget budget(c.limit);
    const ProbeResult r = walk(file, budget, c.unreadable);
    EXPECT_EQ(r.issues, c.issues) << c.name;
    EXPECT_EQ(r.duration_secs, c.duration) << c.name;
    // A peak of at most 100 rules out holding both payloads at once, which would take 128.
    EXPECT_LE(budget.peak(), std::max(first_payload, second_payload)) << c.name;
  }
}

TEST(BoxWalk, RefusesAMovieBoxLargerThanTheCapWithoutReadingIt) {
  // The walk reads from a source that claims a huge file and records every read.
  const std::uint64_t payload = kMaxMoovBytes + 1;
  // A large-size moov header whose payload is one byte over the cap, with no payload bytes
  // actually behind it.
  const Blob head = u32(1) + "moov" + u64(16 + payload);
  std::uint64_t largest_read = 0;
  // The claimed file size covers the 16-byte header, the payload and an 8-byte mdat after it.
  const ByteSource source{16 + payload + 8, [&](std::uint64_t offset, std::span<std::uint8_t> out) {
                            largest_read = std::max<std::uint64_t>(largest_read, out.size());
                            // Reads past the header return zeros, except the last 8 bytes, which
                            // form an empty mdat so that no missing-mdat issue is added.
                            if (offset + out.size() > head.size()) {
                              std::memset(out.data(), 0, out.size());  // the mdat after it
                              if (offset == 16 + payload)
                                std::memcpy(out.data(), "\0\0\0\x08mdat", 8);
                              return true;
                            }
                            std::memcpy(out.data(), head.data() + offset, out.size());
                            return true;
                          }};
  ProbeResult r;
  MemoryBudget budget(kMaxMoovBytes);
  walk_top_level(source, r, budget);
  EXPECT_EQ(r.issues, std::vector<std::string>{"could not read moov atom"});
  EXPECT_TRUE(r.ok);
  // No read larger than a box header shows the payload was refused by its declared size alone.
  EXPECT_LE(largest_read, 16u);
}

TEST(BoxIterator, StepsOverLargeAndOpenEndedBoxesAndStopsAtImpossibleSizes) {
  struct Case {
    std::string name;
    Blob payload;
    std::vector<std::string> types;
  };
  const Case cases[] = {
      {"64-bit size", large_box("aaaa", zeros(3)) + box("bbbb", {}), {"aaaa", "bbbb"}},
      {"64-bit size too large", u32(1) + "aaaa" + u64(1000) + box("bbbb", {}), {}},
      {"size 0 runs to the end",
       box("aaaa", {}) + u32(0) + "bbbb" + box("cccc", {}),
       {"aaaa", "bbbb"}},
      {"size 7 ends the level", box("aaaa", {}) + u32(7) + "bbbb" + box("cccc", {}), {"aaaa"}},
      {"size 2 ends the level", u32(2) + "bbbb" + box("cccc", {}), {}},
      {"size 1 without room for 64 bits", box("aaaa", {}) + u32(1) + "bbbb" + zeros(4), {"aaaa"}},
      {"fewer than 8 bytes left", box("aaaa", {}) + zeros(7), {"aaaa"}},
  };
  // A size that overruns the level, is below 8, or is 1 without room for the 64-bit field ends the
  // iteration, keeping the boxes before it. A size of 0 takes the rest of the level, so cccc ends
  // up inside bbbb.
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    // Iterates one level of the payload, collecting each box's four type bytes as a string.
    BoxIter it(bytes_of(c.payload));
    while (auto b = it.next()) seen.emplace_back(reinterpret_cast<const char*>(b->type.data()), 4);
    // Once the end has been reached, next stays empty.
    EXPECT_FALSE(it.next().has_value()) << c.name;
    EXPECT_EQ(seen, c.types) << c.name;
  }
}

TEST(MovieParse, ReadsTheMovieDurationFromTheTimeHeader) {
  const struct {
    std::string name;
    Blob moov;
    std::optional<double> duration;
  } cases[] = {
      {"no mvhd", box("free", {}), std::nullopt},
      {"timescale 0", box("mvhd", time_header_v0(0, 100)), std::nullopt},
      {"duration 0", box("mvhd", time_header_v0(600, 0)), 0.0},
      {"version 0", box("mvhd", time_header_v0(1000, 5000)), 5.0},
      {"version 1", box("mvhd", time_header_v1(1000, 7500)), 7.5},
      {"version 1 of 31 bytes", box("mvhd", time_header_v1(1000, 7500).substr(0, 31)),
       std::nullopt},
      {"version 1 of 32 bytes", box("mvhd", time_header_v1(1000, 7500).substr(0, 32)), 7.5},
      {"version 2 read as 32-bit", box("mvhd", u8(2) + time_header_v0(10, 25).substr(1)), 2.5},
      {"later mvhd without value keeps the earlier",
       box("mvhd", time_header_v0(10, 30)) + box("mvhd", time_header_v0(0, 1)), 3.0},
      {"empty mvhd", box("mvhd", {}), std::nullopt},
  };
  // Version 1 needs 32 bytes (1 + 3 + 8 + 8 + 4 + 8), so 31 gives nothing. Version 2 is read with
  // the 32-bit layout, giving 25 / 10 = 2.5. A later mvhd with timescale 0 leaves the earlier 30 /
  // 10 = 3.0 in place.
  for (const auto& c : cases) EXPECT_EQ(parse(c.moov).duration_secs, c.duration) << c.name;
}

TEST(MovieParse, ReportsTheFirstVideoTrackWithAUsableSampleEntry) {
  const Blob avc = sample_entry("avc1", 1920, 1080);
  const Blob hevc = sample_entry("hvc1", 640, 360);
  // An entry's fixed part is 86 bytes, 8 of header and 78 of body. Cut to 85 it is unusable, so
  // the next track's entry is reported instead.
  const Blob short_entry = sample_entry("avc1", 1, 1).substr(0, 85);
  const Blob no_stsz =
      box("trak", {box("mdia", {box("mdhd", time_header_v0(30, 1001)), hdlr("vide"),
                                box("minf", {box("stbl", {stsd(avc)})})})});
  // The mdia children come in reverse order, with stsz before stsd, and must still be found: 24
  // samples over 24 / 24 s gives 24 fps.
  const Blob mdia_order =
      box("trak", {box("mdia", {box("minf", {box("stbl", {stsz(24), stsd(avc)})}), hdlr("vide"),
                                box("mdhd", time_header_v0(24, 24))})});
  const struct {
    std::string name;
    Blob moov;
    std::optional<std::string> codec;
    std::optional<double> fps;
    std::uint32_t width;
  } cases[] = {
      {"one track", video_trak(avc, 30, 1001, 1000), "H.264 / AVC", 1000.0 / (1001.0 / 30.0), 1920},
      {"no stsz", no_stsz, "H.264 / AVC", std::nullopt, 1920},
      {"two video tracks", video_trak(avc, 0, 0, 0) + video_trak(hevc, 25, 100, 100), "H.264 / AVC",
       std::nullopt, 1920},
      {"first entry of 85 bytes",
       video_trak(short_entry, 25, 100, 100) + video_trak(hevc, 25, 100, 100), "HEVC / H.265", 25.0,
       640},
      {"sound track", video_trak(avc, 25, 100, 100, "soun"), std::nullopt, std::nullopt, 0},
      {"children in any order", mdia_order, "H.264 / AVC", 24.0, 1920},
      {"mdhd timescale 0", video_trak(avc, 0, 100, 100), "H.264 / AVC", std::nullopt, 1920},
  };
  // fps is the sample count over the duration in seconds, 1000 / (1001 / 30) in the first case. A
  // missing stsz or a timescale of 0 leaves fps empty but keeps codec and width, and a soun
  // handler gives no video at all.
  for (const auto& c : cases) {
    const ProbeResult r = parse(c.moov);
    ASSERT_EQ(r.video.has_value(), c.codec.has_value()) << c.name;
    if (!r.video) continue;
    EXPECT_EQ(r.video->codec, *c.codec) << c.name;
    EXPECT_EQ(r.video->fps, c.fps) << c.name;
    EXPECT_EQ(r.video->width, c.width) << c.name;
  }
}

TEST(SampleEntry, ReadsCodecConfigurationAndColourBoxes) {
  using Opt = std::optional<std::string>;
  using Depth = std::optional<std::uint8_t>;
  const Blob sps = u16(4) + zeros(4);
  const Blob avcc_high_422 = box("avcC", u8(1) + u8(100) + u8(0) + u8(40) + u8(0xFF) + u8(0xE1) +
                                             sps + u8(1) + sps + u8(0xFE) + u8(0xFA) + u8(0xF8));
  const Blob avcc_high_cut =
      box("avcC", u8(1) + u8(100) + u8(0) + u8(40) + u8(0xFF) + u8(0xE1) + sps + u8(0));
  const Blob avcc_144 = box("avcC", u8(1) + u8(144) + u8(0) + u8(40) + u8(0xFF) + u8(0xE0) + u8(0) +
                                        u8(0xFE) + u8(0xFA) + u8(0xF8));
  // An avcC of 5 bytes is too short for the fields the reader takes, so chroma, depth and alpha
  // all stay empty.
  const Blob avcc_5 = box("avcC", zeros(5));
  const Blob hvcc_10 = box("hvcC", zeros(16) + u8(0xFD) + u8(0xFA) + u8(0xFA) + zeros(4));
  auto av1c = [](unsigned b1, unsigned b2) {
    return box("av1C", u8(0x81) + u8(b1) + u8(b2) + u8(0));
  };
  auto vpcc = [](unsigned b6, unsigned p, unsigned t, unsigned m) {
    return box("vpcC", zeros(4) + u8(2) + u8(0) + u8(b6) + u8(p) + u8(t) + u8(m) + u16(0));
  };
  auto colr = [](const std::string& type, unsigned p, unsigned t, unsigned m) {
    return box("colr", type + u16(p) + u16(t) + u16(m) + u8(0));
  };
  const struct {
    std::string name;
    std::string code;
    Blob children;
    Opt chroma;
    Depth depth;
    std::optional<bool> alpha;
    Opt primaries, transfer, matrix;
  } cases[] = {
      {"avcC high 4:2:2 10-bit", "avc1", avcc_high_422, "4:2:2", 10, false},
      {"avcC high without extension", "avc1", avcc_high_cut, "4:2:0", 8, false},
      {"avcC profile 144", "avc1", avcc_144, "4:2:0", 8, false},
      {"avcC of 5 bytes", "avc1", avcc_5, std::nullopt, std::nullopt, std::nullopt},
      {"hvcC 4:2:0 10-bit", "hvc1", hvcc_10, "4:2:0", 10, false},
      {"av1C twelve_bit profile 0", "av01", av1c(0x00, 0x60 | 0x0C), "4:2:0", 10, false},
      {"av1C twelve_bit profile 2", "av01", av1c(0x40, 0x60 | 0x08), "4:2:2", 12, false},
      {"av1C 4:4:4 8-bit", "av01", av1c(0x20, 0x00), "4:4:4", 8, false},
      {"av1C mono", "av01", av1c(0x00, 0x1C), "4:0:0", 8, false},
      {"vpcC 10-bit HLG", "vp09", vpcc(0xA2, 9, 18, 9), "4:2:0", 10, false, "Rec.2020", "HLG",
       "Rec.2020 (non-const)"},
      {"vpcC subsampling 5", "vp09", vpcc(0x8A, 1, 1, 1), "?", 8, false, "Rec.709",
       "SDR (BT.709/2020)", "Rec.709"},
      {"vpcC then colr clears names", "vp09", vpcc(0x82, 1, 1, 1) + colr("nclx", 2, 2, 2), "4:2:0",
       8, false},
      {"colr nclx", "hvc1", colr("nclx", 9, 16, 9), std::nullopt, std::nullopt, std::nullopt,
       "Rec.2020", "PQ (HDR10)", "Rec.2020 (non-const)"},
      {"colr nclc", "apcn", box("colr", Blob("nclc") + u16(1) + u16(1) + u16(1)), "4:2:2", 10,
       false, "Rec.709", "SDR (BT.709/2020)", "Rec.709"},
      {"colr too short", "avc1", box("colr", Blob("nclx") + u16(1)), std::nullopt, std::nullopt,
       std::nullopt},
      {"colr icc", "avc1", box("colr", Blob("prof") + zeros(20)), std::nullopt, std::nullopt,
       std::nullopt},
      {"ap4h", "ap4h", {}, "4:4:4", 12, true},
      {"ap4x with hvcC", "ap4x", hvcc_10, "4:2:0", 10, true},
      {"apco", "apco", {}, "4:2:2", 10, false},
      {"aprn", "aprn", {}, std::nullopt, std::nullopt, std::nullopt},
  };
  // ProRes codes give chroma, depth and alpha from the code alone, and aprn gives none. Behind
  // ap4x, the hvcC supplies chroma and depth while alpha stays true. A colr after vpcC replaces
  // the names vpcC set.
  for (const auto& c : cases) {
    // Each entry is wrapped as an stsd payload: version and flags, an entry count of 1, then a 16
    // x 8 entry carrying the case's children.
    const Blob payload = u32(0) + u32(1) + sample_entry(c.code, 16, 8, c.children);
    const auto v = parse_sample_entry(bytes_of(payload));
    ASSERT_TRUE(v.has_value()) << c.name;
    EXPECT_EQ(v->chroma, c.chroma) << c.name;
    EXPECT_EQ(v->bit_depth, c.depth) << c.name;
    EXPECT_EQ(v->alpha, c.alpha) << c.name;
    EXPECT_EQ(v->color_primaries, c.primaries) << c.name;
    EXPECT_EQ(v->transfer, c.transfer) << c.name;
    EXPECT_EQ(v->matrix, c.matrix) << c.name;
  }
}

TEST(SampleEntry, BoundsTheEntryByItsSizeAndTheStsdPayload) {
  const Blob hvcc = box("hvcC", zeros(16) + u8(0xFE) + u8(0xFA) + u8(0xFA) + zeros(4));
  const Blob entry = sample_entry("hvc1", 3840, 2160, hvcc);
  auto payload = [](const Blob& e) { return u32(0) + u32(1) + e; };
  // A declared size beyond the payload is cut to what remains; its children are still read.
  const auto cut =
      parse_sample_entry(bytes_of(payload(sample_entry("hvc1", 3840, 2160, hvcc, 100000))));
  ASSERT_TRUE(cut.has_value());
  // The declared 100000 is cut down to what the payload holds, and the hvcC child inside it still
  // gives 4:2:2.
  EXPECT_EQ(cut->chroma, "4:2:2");
  EXPECT_EQ(cut->width, 3840u);
  EXPECT_EQ(cut->height, 2160u);
  // A declared size of 86 leaves the children out; 85 or 1 gives nothing.
  const auto bare = parse_sample_entry(bytes_of(payload(sample_entry("hvc1", 1, 1, hvcc, 86))));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->chroma, std::nullopt);
  EXPECT_FALSE(
      parse_sample_entry(bytes_of(payload(sample_entry("hvc1", 1, 1, hvcc, 85)))).has_value());
  EXPECT_FALSE(
      parse_sample_entry(bytes_of(payload(sample_entry("hvc1", 1, 1, hvcc, 1)))).has_value());
  // 23 bytes keep the 8-byte stsd header but only 15 bytes of the entry, short of its 86-byte
  // fixed part.
  EXPECT_FALSE(parse_sample_entry(bytes_of(payload(entry).substr(0, 23))).has_value());
  // Codec texts of unknown and odd codes.
  EXPECT_EQ(parse_sample_entry(bytes_of(payload(sample_entry("avc2", 1, 1))))->codec,
            "Unknown codec");
  // Unknown codes still keep a codec_tag, with a space or a NUL shown as '.'.
  EXPECT_EQ(parse_sample_entry(bytes_of(payload(sample_entry("raw ", 1, 1))))->codec_tag, "raw.");
  EXPECT_EQ(parse_sample_entry(bytes_of(payload(sample_entry(Blob("a\0c1", 4), 1, 1))))->codec_tag,
            "a.c1");
}

TEST(TimeHeader, NeedsTheWholeLayoutOfItsVersion) {
  EXPECT_FALSE(read_time_header({}).has_value());
  // A version 0 header needs 20 bytes, so 19 fail.
  EXPECT_FALSE(read_time_header(bytes_of(time_header_v0(1, 1).substr(0, 19))).has_value());
  // Version 1 keeps a duration of 2^40, which needs more than 32 bits.
  const auto v1 = read_time_header(bytes_of(time_header_v1(90000, 1ull << 40)));
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->timescale, 90000u);
  EXPECT_EQ(v1->duration, 1ull << 40);
}

}  // namespace
}  // namespace quarlane::probe
