/*
 * Tests probe_file and the JSON text of its results. The first test writes each case's bytes into
 * one sandbox, or leaves the path absent, then probes it. It checks kind, container, checked, ok
 * and the start of the single issue, which covers routing by junk name, by extension and by
 * content signature. The second probes named pipes to show probing returns an answer instead of
 * waiting for a writer. The last two render fixed ProbeResult values through to_json_text, and
 * single numbers through ObjectWriter, and compare the exact text.
 */
#include "probe/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "box_builder.h"
#include "support/sandbox.h"

namespace quarlane::probe {
namespace {

using namespace quarlane::probe::testing;
using quarlane::testing::Sandbox;

// kMovie is a minimal box sequence: ftyp with a brand and a zero word, then moov holding an mvhd,
// then an 8-byte mdat. Cases that should probe as a healthy video use it. Junk-named cases reuse
// it to show that valid content does not lift a junk name out of "other".
const Blob kMovie = box("ftyp", Blob("isom") + u32(0)) +
                    box("moov", {box("mvhd", time_header_v0(1000, 2500))}) + box("mdat", zeros(8));
// Issue expected whenever a file routed as MP4 has no moov box. Used as an issue_start, it still
// has to match from the first byte of the issue.
const std::string kNoMoov =
    "no moov atom \xE2\x80\x94 file is incomplete (interrupted upload/download)";

// Expectations in the table: the container is the uppercased last extension ("archive.tar.GZ"
// gives "GZ"). A missing "Photo.JPG" keeps "JPG", while an existing "noise.jpg" reports "JPEG".
// "movie", which has no extension, and "clip.m4a" are both MP4 video because of their content.
// Junk names are unchecked and ok whatever they contain. Names with no extension, a trailing dot
// or only a leading dot give an empty container.
TEST(ProbeFile, RoutesByJunkNameExtensionAndSignature) {
  Sandbox sandbox;
  const struct {
    std::string name;
    Blob content;  // "-" for no file at all
    std::string kind, container;
    bool checked, ok;
    std::string issue_start;  // empty: no issue
  } cases[] = {
      {"settings.json", "{}", "other", "JSON", false, true, ""},
      {"missing.mp4", "-", "video", "MP4", true, false,
       "cannot open file: No such file or directory (os error 2)"},
      {"Photo.JPG", "-", "image", "JPG", true, false,
       "cannot open image: No such file or directory (os error 2)"},
      {"noise.jpg", Blob(64, '\x5A'), "image", "JPEG", true, false,
       "image is corrupt / truncated: "},
      {"noise.tif", Blob(64, '\x5A'), "image", "TIFF", true, false,
       "image is corrupt / truncated: "},
      {"icon.gif", Blob("\0\0\1\0\1\0", 6) + zeros(40), "image", "image", true, false,
       "image is corrupt / truncated: "},
      {"movie", kMovie, "video", "MP4", true, true, ""},
      {"clip.m4a", kMovie, "video", "MP4", true, true, ""},
      {"photo.heic",
       box("ftyp", Blob("heic") + u32(0)) + box("meta", zeros(8)) + box("mdat", zeros(8)), "video",
       "MP4", true, false, kNoMoov},
      {"short.bin",
       Blob("\0\0\0\x08"
            "ftyp",
            8),
       "other", "BIN", false, true, ""},
      {"text.mp4", "tiny!!!", "video", "MP4", true, false, kNoMoov},
      {"Desktop.ini", kMovie, "other", "INI", false, true, ""},
      {"~$report.docx", kMovie, "other", "DOCX", false, true, ""},
      {"notes.lock", kMovie, "other", "LOCK", false, true, ""},
      {".DS_Store", kMovie, "other", "", false, true, ""},
      {"._clip.mp4", kMovie, "other", "MP4", false, true, ""},
      {"archive.tar.GZ", "not a movie", "other", "GZ", false, true, ""},
      {"noext", "plain", "other", "", false, true, ""},
      {"dotted.", "plain", "other", "", false, true, ""},
      {".profile", "plain", "other", "", false, true, ""},
      {"gru\xC3\x9F.stra\xC3\x9F"
       "e",
       "plain", "other", "STRASSE", false, true, ""},
      // One character to several (U+1FB3 to U+0391 U+0399; U+1F80 to U+1F08 U+0399;
      // U+FB03 to FFI), and one to one outside ASCII (U+01C6 to U+01C4, U+00E9 to U+00C9).
      {"a.\xE1\xBE\xB3", "plain", "other", "\xCE\x91\xCE\x99", false, true, ""},
      {"a.\xE1\xBE\x80", "plain", "other", "\xE1\xBC\x88\xCE\x99", false, true, ""},
      {"a.\xEF\xAC\x83", "plain", "other", "FFI", false, true, ""},
      {"a.\xC7\x86\xC3\xA9", "plain", "other", "\xC7\x84\xC3\x89", false, true, ""},
  };
  // Every case shares one sandbox, so the names must stay distinct or a later write would replace
  // an earlier file.
  for (const auto& c : cases) {
    const std::string path = (sandbox / c.name).string();
    // Skipping the write leaves the path absent, which drives the "cannot open" issues that end
    // with the OS error text and code.
    if (c.content != "-") sandbox.write(c.name, c.content);
    const ProbeResult r = probe_file(path);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.container, c.container) << c.name;
    EXPECT_EQ(r.checked, c.checked) << c.name;
    EXPECT_EQ(r.ok, c.ok) << c.name;
    // An empty issue_start demands zero issues; on failure the first unexpected issue is printed
    // to show why.
    if (c.issue_start.empty()) {
      EXPECT_TRUE(r.issues.empty()) << c.name << ": " << (r.issues.empty() ? "" : r.issues[0]);
    } else {
      ASSERT_EQ(r.issues.size(), 1u) << c.name;
      // rfind with position 0 can only match at the start, so a result of 0 means the issue begins
      // with issue_start. The corrupt-image prefixes end in ": " because the decoder's own message
      // follows and is not fixed here.
      EXPECT_EQ(r.issues[0].rfind(c.issue_start, 0), 0u) << c.name << ": " << r.issues[0];
    }
  }
}

// A FIFO opened for reading with no writer blocks, so this test would hang if probe_file read the
// pipe like a file. Checked kinds report "not a regular file", and the unchecked .bin kind reports
// no issue.
TEST(ProbeFile, AnswersForFifosWithoutBlocking) {
  Sandbox sandbox;
  const struct {
    std::string name;
    std::string kind, issue;
  } cases[] = {
      {"pipe.mp4", "video", "cannot open file: not a regular file"},
      {"pipe.png", "image", "cannot open image: not a regular file"},
      {"pipe.bin", "other", ""},
  };
  for (const auto& c : cases) {
    const std::string path = (sandbox / c.name).string();
    // If mkfifo fails, the probe would see a missing path and test the wrong branch, so the case
    // stops here.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << c.name;
    const ProbeResult r = probe_file(path);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.issues,
              c.issue.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.issue})
        << c.name;
  }
}

TEST(ProbeJson, WritesMembersInOrderWithNullsAndShortestNumbers) {
  const struct {
    std::string name;
    ProbeResult result;
    std::string json;
  } cases[] = {
      {"other", other_result("json"),
       R"({"kind":"other","container":"JSON","checked":false,"ok":true,"issues":[],"duration_secs":null,"video":null,"image":null})"},
      {"image",
       ProbeResult{"image",
                   "PNG",
                   true,
                   true,
                   {},
                   std::nullopt,
                   std::nullopt,
                   ImageInfo{640, 480, 8, "RGB", false}},
       R"({"kind":"image","container":"PNG","checked":true,"ok":true,"issues":[],"duration_secs":null,"video":null,"image":{"width":640,"height":480,"bit_depth":8,"color":"RGB","alpha":false}})"},
      {"video",
       ProbeResult{"video",
                   "QuickTime (MOV)",
                   true,
                   true,
                   {"no mdat atom \xE2\x80\x94 media payload missing"},
                   25.0,
                   VideoInfo{"ProRes 4444", "ap4h", 1920, 1080, 1000.0 / (1001.0 / 30.0), 12,
                             "4:4:4", true, std::nullopt, "HLG", std::nullopt},
                   std::nullopt},
       "{\"kind\":\"video\",\"container\":\"QuickTime "
       "(MOV)\",\"checked\":true,\"ok\":true,\"issues\":[\"no mdat "
       "atom \xE2\x80\x94 media payload "
       "missing\"],\"duration_secs\":25.0,\"video\":{\"codec\":\"ProRes "
       "4444\",\"codec_tag\":\"ap4h\",\"width\":1920,\"height\":1080,\"fps\":29.97002997002997,"
       "\"bit_depth\":12,"
       "\"chroma\":\"4:4:4\",\"alpha\":true,\"color_primaries\":null,\"transfer\":\"HLG\","
       "\"matrix\":null},"
       "\"image\":null}"},
      {"unset video values",
       ProbeResult{"video",
                   "MP4",
                   true,
                   false,
                   {"a\"b\\c\x01\x1f\t\x7f"},
                   std::numeric_limits<double>::infinity(),
                   VideoInfo{"Unknown codec", "....", 0, 0, 62.0855614973262, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                   std::nullopt},
       "{\"kind\":\"video\",\"container\":\"MP4\",\"checked\":true,\"ok\":false,\"issues\":["
       "\"a\\\"b\\\\c\\u0001"
       "\\u001f\\t\x7f\"],\"duration_secs\":null,\"video\":{\"codec\":\"Unknown "
       "codec\",\"codec_tag\":\"....\","
       "\"width\":0,\"height\":0,\"fps\":62.0855614973262,\"bit_depth\":null,\"chroma\":null,"
       "\"alpha\":null,"
       "\"color_primaries\":null,\"transfer\":null,\"matrix\":null},\"image\":null}"},
  };
  // Each result must match its JSON text exactly, including member order and number spelling.
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.result), c.json) << c.name;
}

// Integral values keep a trailing ".0". Plain digits are used up to 1e15, while 1e16 and above
// switch to an exponent. 9007199254740993 has no exact double, so the nearest one,
// 9007199254740992, is printed. Small values stay plain down to 0.00001, while 0.000001 becomes
// "1e-6". Exponents carry no plus sign or leading zeros.
TEST(ProbeJson, WritesNumbersInPlainDigitsAndAnExponentOnlyWhenLong) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {25.0, "25.0"},
      {0.0, "0.0"},
      {0.08, "0.08"},
      {-2.5, "-2.5"},
      {29.97002997002997, "29.97002997002997"},
      {100000.0, "100000.0"},
      {4294967295.0, "4294967295.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {18446744073709551615.0, "1.8446744073709552e19"},
      {1e300, "1e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},
      {9.5e-6, "9.5e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The writer appends into out, which must outlive it; close() adds the closing brace that the
    // comparison expects.
    ObjectWriter w(out);
    w.number("n", c.value);
    w.close();
    EXPECT_EQ(out, "{\"n\":" + c.text + "}") << c.text;
  }
}

}  // namespace
}  // namespace quarlane::probe
