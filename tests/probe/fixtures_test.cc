// Probes files made at test time by ffmpeg and ImageMagick (installed by
// scripts/install-deps.sh): tiny frames, two at most, written into the sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "probe/image_decoder.h"
#include "probe/probe.h"
#include "support/sandbox.h"

namespace quarlane::probe {
namespace {

using quarlane::testing::Sandbox;
namespace fs = std::filesystem;

// ImageMagick by its Debian path: another `convert` may come first on PATH.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kConvert = "/usr/bin/convert";

// Runs the command through the shell with both output streams discarded, so a failing tool shows
// only as false; std::system's status is 0 only when the shell exited with 0.
bool make(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Builds an ffmpeg command whose input is a lavfi filter description such as kVideo rather than a
// file. -nostdin keeps ffmpeg off the terminal and -y lets a rerun overwrite. The output path is
// single-quoted so the shell keeps it as one word, while args split into separate options.
std::string ffmpeg(const std::string& input, const std::string& args, const fs::path& out) {
  return std::string(kFfmpeg) + " -nostdin -v error -y -f lavfi -i " + input + " " + args + " '" +
         out.string() + "'";
}
// Same shape for ImageMagick: args stay unquoted so the shell splits them into options, and only
// the output path is quoted.
std::string convert(const std::string& args, const fs::path& out) {
  return std::string(kConvert) + " " + args + " '" + out.string() + "'";
}

// Makes a truncated copy that holds the first keep bytes of from; overwrite_existing lets the same
// target name be reused.
void cut_file(const fs::path& from, const fs::path& to, std::uint64_t keep) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::resize_file(to, keep);
}

// Finds the offset of the first box of the given four-letter type. The whole file is read into a
// string, and 4 is subtracted because a box's 32-bit size precedes its type. A result of 0 doubles
// as not found, which the caller rejects.
std::uint64_t find_box(const fs::path& file, const std::string& type) {
  std::ifstream in(file, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = data.find(type);
  return at == std::string::npos ? 0 : at - 4;
}

// The bytes an image's container claims: ImageMagick sometimes leaves bytes after a WebP's
// RIFF chunk, so a cut by file size alone could keep the whole image.
std::uint64_t image_size(const fs::path& file) {
  // The first 8 bytes of a RIFF file are the tag and a little-endian 32-bit size.
  std::ifstream in(file, std::ios::binary);
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const auto size = fs::file_size(file);
  // A short read, or a file that is not RIFF, is taken at its file size.
  if (!in || std::string(reinterpret_cast<char*>(head), 4) != "RIFF") return size;
  // The RIFF size excludes its own 8-byte header, so 8 is added: size bytes 22 01 00 00 give 0x122
  // = 290, and the image spans 298 bytes.
  const std::uint64_t riff = 8 + (std::uint64_t{head[4]} | std::uint64_t{head[5]} << 8 |
                                  std::uint64_t{head[6]} << 16 | std::uint64_t{head[7]} << 24);
  // Capped at the file size, so a header that claims more than is there still yields a cut inside
  // the file.
  return std::min<std::uint64_t>(riff, size);
}

// The result of an image that decodes: no issue, and its decoded layout.
void expect_intact_image(const fs::path& file, const std::string& container,
                         const ImageInfo& info) {
  // Compares the whole result, so any extra issue, duration or video part fails the check; both
  // sides are printed as JSON to show the difference.
  const ProbeResult r = probe_file(file.string());
  const ProbeResult expected{"image", container, true, true, {}, std::nullopt, std::nullopt, info};
  EXPECT_EQ(r, expected) << file.filename() << "\n  got: " << to_json_text(r)
                         << "\n want: " << to_json_text(expected);
}

class ProbeFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp stops the test before its body, so a missing tool reports one clear
    // message rather than every make call failing.
    if (::access(kFfmpeg, X_OK) != 0 || ::access(kConvert, X_OK) != 0) {
      FAIL() << "ffmpeg and ImageMagick are needed: run scripts/install-deps.sh";
    }
  }
  // Each test gets its own fixture and so its own Sandbox; files are built as sandbox / name.
  Sandbox sandbox;
};

// The lavfi test pattern every movie here is made from; its 64x48 at 25 frames per second is what
// video() fills in.
const std::string kVideo = "testsrc=size=64x48:rate=25";

// Expected video info for a kVideo encode: geometry and rate are fixed to match kVideo, and the
// colour names stay empty unless the case tags them.
VideoInfo video(std::string codec, std::string tag, std::uint8_t depth, std::string chroma,
                bool alpha, std::optional<std::string> primaries = {},
                std::optional<std::string> transfer = {}, std::optional<std::string> matrix = {}) {
  return VideoInfo{std::move(codec),
                   std::move(tag),
                   64,
                   48,
                   25.0,
                   depth,
                   std::move(chroma),
                   alpha,
                   std::move(primaries),
                   std::move(transfer),
                   std::move(matrix)};
}

TEST_F(ProbeFixtures, ReportsTheVideoPropertiesOfEncodedMovies) {
  // Padded with spaces so it can be joined to the rest of the arguments without running words
  // together.
  const std::string two = " -frames:v 2 ";
  const struct {
    std::string name, args;
    std::string container;
    VideoInfo expected;
  } cases[] = {
      {"h264_high.mp4", two + "-c:v libx264 -profile:v high -pix_fmt yuv420p", "MP4",
       video("H.264 / AVC", "avc1", 8, "4:2:0", false)},
      {"h264_422_10.mp4", two + "-c:v libx264 -profile:v high422 -pix_fmt yuv422p10le", "MP4",
       video("H.264 / AVC", "avc1", 10, "4:2:2", false)},
      {"hevc_pq.mp4",
       two + "-c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le -tag:v hvc1 "
             "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc",
       "MP4",
       video("HEVC / H.265", "hvc1", 10, "4:2:0", false, "Rec.2020", "PQ (HDR10)",
             "Rec.2020 (non-const)")},
      {"vp9_hlg.mp4",
       two + "-c:v libvpx-vp9 -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 "
             "-colorspace bt2020nc",
       "MP4", video("VP9", "vp09", 10, "4:2:0", false, "Rec.2020", "HLG", "Rec.2020 (non-const)")},
      {"av1_444.mp4", two + "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv444p", "MP4",
       video("AV1", "av01", 8, "4:4:4", false)},
      {"prores_4444.mov", two + "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le",
       "QuickTime (MOV)", video("ProRes 4444", "ap4h", 12, "4:4:4", true)},
  };
  // An encoder failure asserts, ending the test at that case rather than comparing a probe of a
  // missing file.
  for (const auto& c : cases) {
    const fs::path file = sandbox / c.name;
    ASSERT_TRUE(make(ffmpeg(kVideo, c.args, file))) << c.name;
    const ProbeResult r = probe_file(file.string());
    // Two frames at 25 per second give a duration of 2 / 25 = 0.08 seconds.
    ProbeResult expected{"video", c.container, true, true, {}, 0.08, c.expected, std::nullopt};
    EXPECT_EQ(r, expected) << c.name << "\n  got: " << to_json_text(r)
                           << "\n want: " << to_json_text(expected);
  }
}

TEST_F(ProbeFixtures, ReportsAnAudioOnlyMovieWithDurationAndNoVideo) {
  const fs::path file = sandbox / "tone.m4a";
  // A half-second sine tone encoded as AAC gives an audio-only file in an MP4 container.
  ASSERT_TRUE(make(ffmpeg("sine=duration=0.5", "-c:a aac", file)));
  const ProbeResult r = probe_file(file.string());
  // An audio-only movie is still of kind video; only its video part is absent.
  EXPECT_EQ(r.kind, "video");
  EXPECT_EQ(r.container, "MP4");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.issues.empty());
  ASSERT_TRUE(r.duration_secs.has_value());
  // The tolerance allows the encoded length to differ slightly from the half second asked for.
  EXPECT_NEAR(*r.duration_secs, 0.5, 0.1);
  EXPECT_EQ(r.video, std::nullopt);
  EXPECT_EQ(r.image, std::nullopt);
}

TEST_F(ProbeFixtures, ReportsDamageInCutCopiesOfAMovie) {
  const fs::path tail_moov = sandbox / "tail.mp4";  // ftyp, free, mdat, moov
  const fs::path head_moov = sandbox / "head.mp4";  // ftyp, moov, free, mdat
  const std::string args = " -frames:v 2 -c:v libx264 -pix_fmt yuv420p";
  ASSERT_TRUE(make(ffmpeg(kVideo, args, tail_moov)));
  // +faststart moves the moov box ahead of mdat, giving the second layout.
  ASSERT_TRUE(make(ffmpeg(kVideo, args + " -movflags +faststart", head_moov)));
  // Cutting the tail-moov file at this offset keeps everything before moov and drops moov whole.
  const std::uint64_t moov_at = find_box(tail_moov, "moov");
  ASSERT_GT(moov_at, 0u);
  const std::string no_moov =
      "no moov atom \xE2\x80\x94 file is incomplete (interrupted upload/download)";
  const struct {
    std::string name;
    fs::path source;
    std::uint64_t keep;
    bool ok;
    std::vector<std::string> issues;
    bool has_video;
  } cases[] = {
      {"moov missing.mp4", tail_moov, moov_at, false, {no_moov}, false},
      {"moov cut.mp4",
       tail_moov,
       fs::file_size(tail_moov) - 10,
       true,
       {"truncated: 'moov' box runs past end of file"},
       false},
      {"mdat cut.mp4",
       head_moov,
       fs::file_size(head_moov) - 100,
       true,
       {"truncated: 'mdat' box runs past end of file",
        "no mdat atom \xE2\x80\x94 media payload missing"},
       true},
  };
  // Three cases. A cut exactly at moov leaves no moov, so there is no video info and the result
  // fails. Cutting 10 bytes off the tail file leaves a moov that starts but runs past the end,
  // which stays ok. Cutting 100 bytes off the head file, which ends in mdat, leaves moov whole, so
  // video info survives while mdat is reported as both cut and missing. Issues are compared as
  // ordered vectors.
  for (const auto& c : cases) {
    const fs::path file = sandbox / c.name;
    cut_file(c.source, file, c.keep);
    const ProbeResult r = probe_file(file.string());
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.issues, c.issues) << c.name;
    EXPECT_EQ(r.video.has_value(), c.has_video) << c.name;
  }
}

TEST_F(ProbeFixtures, ReportsTheDecodedLayoutOfImages) {
  // The red 5x3 base that several cases share.
  const std::string red = "-size 5x3 xc:red";
  const struct {
    std::string name, args, container;
    ImageInfo expected;
  } cases[] = {
      {"grey8.png",
       "-size 5x3 xc:gray50 -depth 8 -define png:color-type=0",
       "PNG",
       {5, 3, 8, "Grayscale", false}},
      {"grey16.png",
       "-size 5x3 gradient: -depth 16 -define png:bit-depth=16 -define png:color-type=0",
       "PNG",
       {5, 3, 16, "Grayscale", false}},
      {"greya8.png",
       "-size 5x3 xc:gray50 -alpha set -channel A -evaluate set 50% +channel -depth 8 "
       "-define png:color-type=4",
       "PNG",
       {5, 3, 8, "Grayscale + alpha", true}},
      {"rgb8.png", red + " -depth 8 -define png:color-type=2", "PNG", {5, 3, 8, "RGB", false}},
      {"rgb16.png",
       "-size 5x3 gradient:red-blue -depth 16 -define png:bit-depth=16 -define png:color-type=2",
       "PNG",
       {5, 3, 16, "RGB", false}},
      {"rgba8.png",
       red + " -alpha set -channel A -evaluate set 50% +channel -depth 8 -define png:color-type=6",
       "PNG",
       {5, 3, 8, "RGBA", true}},
      {"rgba16.png",
       "-size 5x3 gradient:red-blue -alpha set -channel A -evaluate set 33% +channel -depth 16 "
       "-define png:bit-depth=16 -define png:color-type=6",
       "PNG",
       {5, 3, 16, "RGBA", true}},
      {"palette.png", red + " PNG8:", "PNG", {5, 3, 8, "RGB", false}},
      {"photo.jpg", "-size 16x8 gradient:red-blue", "JPEG", {16, 8, 8, "RGB", false}},
      {"grey.jpg", "-size 16x8 gradient: -colorspace Gray", "JPEG", {16, 8, 8, "Grayscale", false}},
      {"png_named.jpg", red + " -define png:color-type=2 PNG:", "PNG", {5, 3, 8, "RGB", false}},
      {"anim.gif", "-delay 10 -size 5x3 xc:red xc:blue", "GIF", {5, 3, 8, "RGBA", true}},
      {"still.webp", red, "WebP", {5, 3, 8, "RGB", false}},
      {"alpha.webp",
       red + " -alpha set -channel A -evaluate set 50% +channel",
       "WebP",
       {5, 3, 8, "RGBA", true}},
      {"float.tif",
       red + " -depth 32 -define quantum:format=floating-point -compress zip",
       "TIFF",
       {5, 3, 32, "RGB", false}},
      {"rgb16.tiff", "-size 5x3 gradient:red-blue -depth 16", "TIFF", {5, 3, 16, "RGB", false}},
      // Inks are shown as RGB, at the depth stored.
      {"cmyk8.tif",
       "-size 5x3 gradient:red-blue -colorspace CMYK -depth 8",
       "TIFF",
       {5, 3, 8, "RGB", false}},
      {"cmyk16.tif",
       "-size 5x3 gradient:red-blue -colorspace CMYK -depth 16 -compress zip",
       "TIFF",
       {5, 3, 16, "RGB", false}},
      {"cmyk16_planes.tif",
       "-size 5x3 gradient:red-blue -colorspace CMYK -depth 16 "
       "-define tiff:planar-configuration=separate",
       "TIFF",
       {5, 3, 16, "RGB", false}},
      {"cmyka16.tif",
       "-size 5x3 gradient:red-blue -colorspace CMYK -alpha set -channel A -evaluate set 50% "
       "+channel -depth 16",
       "TIFF",
       {5, 3, 16, "RGBA", true}},
      {"image.bmp", red + " BMP3:", "BMP", {5, 3, 8, "RGB", false}},
      {"rle.bmp",
       "-size 20x10 gradient:red-blue -colors 8 -compress RLE BMP3:",
       "BMP",
       {20, 10, 8, "RGB", false}},
      {"alpha.bmp",
       red + " -alpha set -channel A -evaluate set 50% +channel",
       "BMP",
       {5, 3, 8, "RGBA", true}},
  };
  // The expectations show how layouts are reported: a palette PNG as RGB, a GIF as RGBA with
  // alpha, and png_named.jpg by its PNG contents rather than its extension.
  for (const auto& c : cases) {
    const fs::path file = sandbox / c.name;
    // A trailing "FORMAT:" in the arguments names the output coder.
    std::string args = c.args, prefix;
    // Example: "-size 5x3 xc:red PNG8:" splits at its last space into args "-size 5x3 xc:red" and
    // prefix "PNG8:", and the output becomes 'PNG8:<path>'. Arguments not ending in ':' pass
    // unchanged with an empty prefix.
    if (const auto colon = args.rfind(' '); !args.empty() && args.back() == ':') {
      prefix = args.substr(colon + 1);
      args = args.substr(0, colon);
    }
    // The prefix sits inside the quotes, directly before the path, since ImageMagick reads it from
    // the output name itself.
    ASSERT_TRUE(make(std::string(kConvert) + " " + args + " '" + prefix + file.string() + "'"))
        << c.name;
    expect_intact_image(file, c.container, c.expected);
  }
}

TEST_F(ProbeFixtures, AnimatedWebpIsCheckedByItsFirstFrame) {
  const fs::path file = sandbox / "anim.webp";
  // Two frames are encoded by ffmpeg as an animated WebP; only the reported container and image
  // layout are checked.
  ASSERT_TRUE(make(ffmpeg(kVideo, "-frames:v 2 -c:v libwebp_anim -loop 0", file)));
  const ProbeResult r = probe_file(file.string());
  ASSERT_TRUE(r.image.has_value()) << to_json_text(r);
  EXPECT_EQ(r.container, "WebP");
  // The first frame's layout is reported as RGBA with alpha, at the 64x48 of kVideo.
  EXPECT_EQ(*r.image, (ImageInfo{64, 48, 8, "RGBA", true}));
}

TEST_F(ProbeFixtures, ReportsTruncatedImagesAsCorrupt) {
  const struct {
    std::string name, args, container;
  } cases[] = {
      {"cut.jpg", "-size 64x64 plasma:fractal -quality 90", "JPEG"},
      {"cut.png", "-size 64x64 plasma:fractal -define png:color-type=2", "PNG"},
      {"cut.gif", "-size 64x64 plasma:fractal", "GIF"},
      {"cut.webp", "-size 64x64 plasma:fractal", "WebP"},
      // Cut in its second frame: the first decodes, but the file is shorter than it says.
      {"cut_anim.webp", "-delay 10 -size 64x64 plasma:fractal plasma:fractal", "WebP"},
      {"cut.tif", "-size 64x64 plasma:fractal -compress zip", "TIFF"},
      {"cut_cmyk16.tif", "-size 64x64 plasma:fractal -colorspace CMYK -depth 16 -compress zip",
       "TIFF"},
      {"cut.bmp", "-size 64x64 plasma:fractal", "BMP"},
  };
  for (const auto& c : cases) {
    const fs::path whole = sandbox / ("whole_" + c.name);
    // The whole image is made first and named whole_ plus the case name, so the cut copy can use
    // the plain name.
    ASSERT_TRUE(make(convert(c.args, whole))) << c.name;
    // The intact file must probe ok, or a failure of the cut copy would prove nothing about
    // truncation.
    ASSERT_TRUE(probe_file(whole.string()).ok) << c.name;
    const fs::path cut = sandbox / c.name;
    // Keeps two thirds of the bytes the container claims, not of the file: a claimed size of 3000
    // keeps 2000. Multiplying before dividing keeps the rounding to a single step.
    cut_file(whole, cut, image_size(whole) * 2 / 3);
    const ProbeResult r = probe_file(cut.string());
    EXPECT_EQ(r.container, c.container) << c.name;
    EXPECT_FALSE(r.ok) << c.name;
    // Exactly one issue is required, so the cut is not also reported some other way.
    ASSERT_EQ(r.issues.size(), 1u) << c.name;
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(r.issues[0].rfind("image is corrupt / truncated: ", 0), 0u)
        << c.name << ": " << r.issues[0];
    // A corrupt image reports no decoded layout.
    EXPECT_EQ(r.image, std::nullopt) << c.name;
  }
}

// A valid image stored in a layout that no decoder here reads says nothing of its health: it
// is not checked, and the reason is kept, never told as damage.
TEST_F(ProbeFixtures, AnImageInALayoutNoDecoderReadsIsNotCheckedNeverCorrupt) {
  const struct {
    std::string name, args;
  } cases[] = {
      {"rgb32.tif", "-size 5x3 gradient:red-blue -depth 32 -compress zip"},
      {"grey32.tif", "-size 5x3 gradient: -colorspace Gray -depth 32"},
  };
  for (const auto& c : cases) {
    const fs::path file = sandbox / c.name;
    ASSERT_TRUE(make(convert(c.args, file))) << c.name;
    const ProbeResult r = probe_file(file.string());
    // These 32-bit integer layouts differ from float.tif in the layout test, which holds
    // floating-point samples and decodes. Here the expected result has no image layout and keeps
    // the decoder's reason behind the "image not checked" prefix rather than a corrupt / truncated
    // issue.
    const ProbeResult expected{"image",
                               "TIFF",
                               false,
                               true,
                               {"image not checked: TIFF: Sorry, can not handle images with "
                                "32-bit samples"},
                               std::nullopt,
                               std::nullopt,
                               std::nullopt};
    EXPECT_EQ(r, expected) << c.name << "\n  got: " << to_json_text(r)
                           << "\n want: " << to_json_text(expected);
  }
}

// Only what a decode holds is limited, never the file: a small image followed by 600 MiB (a sparse
// tail, so nothing is written) is checked like any other, and the decoders read only what they
// need.
TEST_F(ProbeFixtures, ChecksSmallImagesInHugeFilesLikeAnyOther) {
  const std::string red = "-size 5x3 xc:red";
  const struct {
    std::string name, container;
    ImageInfo expected;
  } cases[] = {
      {"tail.png", "PNG", {5, 3, 8, "RGB", false}},  {"tail.jpg", "JPEG", {5, 3, 8, "RGB", false}},
      {"tail.gif", "GIF", {5, 3, 8, "RGBA", true}},  {"tail.webp", "WebP", {5, 3, 8, "RGB", false}},
      {"tail.tif", "TIFF", {5, 3, 8, "RGB", false}}, {"tail.bmp", "BMP", {5, 3, 8, "RGB", false}},
  };
  for (const auto& c : cases) {
    const fs::path file = sandbox / c.name;
    // TrueColor at depth 8 makes each format store plain 8-bit colour; the GIF is still reported
    // as RGBA, as in the layout test.
    ASSERT_TRUE(make(convert(red + " -type TrueColor -depth 8", file))) << c.name;
    // 600ull << 20 is 600 * 1048576 = 629145600 bytes; resize_file extends the file with zeros
    // after the image.
    fs::resize_file(file, 600ull << 20);
    expect_intact_image(file, c.container, c.expected);
  }
}

// Each decoder asks its budget for the buffers it makes: given exactly what one decode held,
// the image decodes; given a byte less, it is refused with the limit's text.
TEST_F(ProbeFixtures, EachDecoderHoldsOnlyWhatItsBudgetGrants) {
  const struct {
    std::string name, args;
    ImageFormat format;
  } cases[] = {
      {"budget.png", "-size 40x30 gradient:red-blue -define png:color-type=2", ImageFormat::Png},
      {"budget.jpg", "-size 40x30 gradient:red-blue", ImageFormat::Jpeg},
      {"progressive.jpg", "-size 40x30 gradient:red-blue -interlace JPEG", ImageFormat::Jpeg},
      {"budget.gif", "-size 40x30 gradient:red-blue", ImageFormat::Gif},
      {"budget.webp", "-size 40x30 gradient:red-blue", ImageFormat::WebP},
      {"lossless.webp", "-size 40x30 gradient:red-blue -define webp:lossless=true",
       ImageFormat::WebP},
      {"budget.tif", "-size 40x30 gradient:red-blue -compress zip", ImageFormat::Tiff},
      {"tiles.tif", "-size 40x30 gradient:red-blue -define tiff:tile-geometry=16x16",
       ImageFormat::Tiff},
      {"palette.tif", "-size 40x30 gradient:red-blue -colors 8 -type Palette", ImageFormat::Tiff},
      {"cmyk16.tif", "-size 40x30 gradient:red-blue -colorspace CMYK -depth 16", ImageFormat::Tiff},
  };
  for (const auto& c : cases) {
    const fs::path file = sandbox / c.name;
    ASSERT_TRUE(make(convert(c.args, file))) << c.name;
    std::ifstream in(file, std::ios::binary);
    // The file is read into a string that ImageBytes views, so data must stay alive for both
    // decodes below.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ImageBytes bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());

    // A first decode under the full limit learns the peak that the decode held.
    MemoryBudget ample(kMaxDecodedBytes);
    ASSERT_TRUE(decode_image(c.format, memory_source(bytes), ample).has_value()) << c.name;
    const std::uint64_t held = ample.peak();
    EXPECT_GT(held, 0u) << c.name;

    // A budget of exactly the peak must succeed, so a grant that reaches the limit exactly is
    // admitted. This also needs each decode of the same bytes to ask for the same amounts.
    MemoryBudget exact(held);
    EXPECT_TRUE(decode_image(c.format, memory_source(bytes), exact).has_value()) << c.name;
    // One byte short must fail, and the refusal text names the case's 40x30 size.
    MemoryBudget short_by_one(held - 1);
    const auto refused = decode_image(c.format, memory_source(bytes), short_by_one);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_NE(refused.error().text.find("image of 40x30 pixels needs more than the memory limit"),
              std::string::npos)
        << c.name << ": " << refused.error().text;
  }
}

// libjpeg warns about bytes between segments, but the image still decodes completely.
TEST_F(ProbeFixtures, AJpegWithAStrayByteBeforeAMarkerIsIntact) {
  const fs::path whole = sandbox / "whole.jpg";
  ASSERT_TRUE(make(convert("-size 16x8 gradient:red-blue", whole)));
  std::ifstream in(whole, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Finds the first FF DB marker pair, the JPEG quantization-table marker.
  const auto dqt = data.find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  // One zero byte is inserted at the marker's offset, so it sits between the previous segment and
  // the marker.
  data.insert(dqt, 1, '\0');
  const fs::path stray = sandbox / "stray.jpg";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is probed.
  std::ofstream(stray, std::ios::binary) << data;
  // The file is expected intact, with no issue, at the 16x8 it was made with.
  expect_intact_image(stray, "JPEG", {16, 8, 8, "RGB", false});
}

}  // namespace
}  // namespace quarlane::probe
