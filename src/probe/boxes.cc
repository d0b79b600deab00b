/*
 * Reads the box structure of MP4 and QuickTime files. walk_top_level reads top-level box headers
 * through the ByteSource, records structural issues and keeps at most one movie payload in memory
 * under a budget grant. Once the walk ends, parse_moov goes down trak, mdia, minf and stbl over
 * that buffer with BoxIter. Per track, a TrackScan gathers the handler, the media time header, the
 * sample count and the stsd entry. The first video track that has an entry fills result.video, and
 * the codec configuration boxes of that entry refine chroma, bit depth and colour.
 */
#include "probe/boxes.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "probe/names.h"

namespace quarlane::probe {
namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

bool same_code(std::span<const std::uint8_t, 4> code, const char (&name)[5]) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (code[i] != static_cast<std::uint8_t>(name[i])) return false;
  }
  return true;
}

// Values the ProRes codes imply before the entry's child boxes are read.
void apply_prores_defaults(std::span<const std::uint8_t, 4> code, VideoInfo& v) {
  // These four codes set 4:2:2 at 10 bits with no alpha, and the two 4444 codes set 4:4:4 at 12
  // bits with alpha; child boxes read later may overwrite these values.
  if (same_code(code, "apch") || same_code(code, "apcn") || same_code(code, "apco") ||
      same_code(code, "apcs")) {
    v.chroma = "4:2:2";
    v.bit_depth = 10;
    v.alpha = false;
  } else if (same_code(code, "ap4h") || same_code(code, "ap4x")) {
    v.chroma = "4:4:4";
    v.bit_depth = 12;
    v.alpha = true;
  }
}

bool read_avcc(Bytes p, VideoInfo& v) {
  if (p.size() < 6) return false;
  const std::uint8_t profile = p[1];
  // The fixed header is 6 bytes; the sequence and picture parameter sets follow it, each a 16-bit
  // length and then its bytes.
  std::size_t q = 6;
  bool stepped_all = true;
  auto step_sets = [&](unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (q + 2 > p.size()) {
        stepped_all = false;
        return;
      }
      // q is not compared with the size here, so it can pass the end, which is why the check below
      // tests q <= p.size() before subtracting.
      q = q + 2 + be16(&p[q]);
    }
  };
  step_sets(p[5] & 0x1F);
  if (stepped_all && q < p.size()) {
    const unsigned pps = p[q];
    q += 1;
    step_sets(pps);
  }
  static constexpr std::uint8_t kHighProfiles[] = {44,  83,  86,  100, 110, 118,
                                                   122, 128, 134, 138, 139, 244};
  const bool high = std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) !=
                    std::end(kHighProfiles);
  // Only high profiles carry the chroma and bit-depth bytes after the parameter sets. For example,
  // a 6-byte box with no sets leaves q at 6 and no bytes after it, so it gets 4:2:0 at 8 bits.
  if (high && q <= p.size() && p.size() - q >= 3) {
    v.chroma = std::string(CHROMA_NAMES[p[q] & 3]);
    v.bit_depth = static_cast<std::uint8_t>((p[q + 1] & 7) + 8);
  } else {
    v.chroma = "4:2:0";
    v.bit_depth = 8;
  }
  return true;
}

bool read_av1c(Bytes p, VideoInfo& v) {
  if (p.size() < 3) return false;
  // For example, b2 = 0x4C has high_bitdepth set but not twelve_bit, which gives 10 bits; not
  // mono, with sub_x and sub_y both set, gives 4:2:0.
  const unsigned seq_profile = p[1] >> 5;
  const std::uint8_t b2 = p[2];
  const bool high_bitdepth = b2 & 0x40, twelve_bit = b2 & 0x20, mono = b2 & 0x10;
  const bool sub_x = b2 & 0x08, sub_y = b2 & 0x04;
  if (!high_bitdepth) {
    v.bit_depth = 8;
  } else {
    v.bit_depth = (seq_profile == 2 && twelve_bit) ? 12 : 10;
  }
  if (mono) {
    v.chroma = "4:0:0";
  } else if (!sub_x) {
    v.chroma = "4:4:4";
  } else if (sub_y) {
    v.chroma = "4:2:0";
  } else {
    v.chroma = "4:2:2";
  }
  return true;
}

bool read_hvcc(Bytes p, VideoInfo& v) {
  // Byte 16 holds the chroma format in its low two bits, and byte 17 holds the luma bit depth
  // minus 8 in its low three bits.
  if (p.size() < 19) return false;
  v.chroma = std::string(CHROMA_NAMES[p[16] & 3]);
  v.bit_depth = static_cast<std::uint8_t>((p[17] & 7) + 8);
  return true;
}

bool read_vpcc(Bytes p, VideoInfo& v) {
  if (p.size() < 10) return false;
  // After the 4-byte version and flags and the profile and level bytes, byte 6 packs the bit depth
  // (high 4 bits) and the subsampling (next 3 bits). For example, 0xA4 gives 10 bits and (0x52 &
  // 7) = 2, which is 4:2:2.
  v.bit_depth = static_cast<std::uint8_t>(p[6] >> 4);
  switch ((p[6] >> 1) & 7) {
    case 0:
    case 1:
      v.chroma = "4:2:0";
      break;
    case 2:
      v.chroma = "4:2:2";
      break;
    case 3:
      v.chroma = "4:4:4";
      break;
    default:
      v.chroma = "?";
      break;
  }
  set_color_names(p[7], p[8], p[9], v);
  return true;
}

void read_colr(Bytes p, VideoInfo& v) {
  if (p.size() < 4) return;
  const std::span<const std::uint8_t, 4> type = p.first<4>();
  if (!same_code(type, "nclx") && !same_code(type, "nclc")) return;
  // Primaries, transfer and matrix are three big-endian 16-bit values after the type, so 10 bytes
  // are needed.
  if (p.size() < 10) return;
  set_color_names(be16(&p[4]), be16(&p[6]), be16(&p[8]), v);
}

struct TrackScan {
  std::array<std::uint8_t, 4> handler{};
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  std::uint32_t sample_count = 0;
  std::optional<VideoInfo> candidate;
};

// A later stsd in the same stbl overwrites the candidate. stsz has its sample count after 4 bytes
// of version and flags and 4 bytes of fixed sample size.
void scan_stbl(Bytes stbl, TrackScan& track) {
  BoxIter it(stbl);
  while (auto box = it.next()) {
    if (box->is("stsd")) {
      track.candidate = parse_sample_entry(box->payload);
    } else if (box->is("stsz") && box->payload.size() >= 12) {
      track.sample_count = be32(&box->payload[8]);
    }
  }
}

void scan_mdia(Bytes mdia, TrackScan& track) {
  BoxIter it(mdia);
  while (auto box = it.next()) {
    if (box->is("hdlr")) {
      // The handler type follows 4 bytes of version and flags and 4 pre-defined bytes.
      if (box->payload.size() >= 12) std::copy_n(&box->payload[8], 4, track.handler.begin());
    } else if (box->is("mdhd")) {
      if (auto header = read_time_header(box->payload)) {
        track.timescale = header->timescale;
        track.duration = header->duration;
      }
    } else if (box->is("minf")) {
      BoxIter minf(box->payload);
      while (auto child = minf.next()) {
        if (child->is("stbl")) scan_stbl(child->payload, track);
      }
    }
  }
}

void conclude_track(TrackScan& track, ProbeResult& result) {
  if (!same_code(track.handler, "vide") || !track.candidate) return;
  // fps is sample count over seconds. For example, duration 300000 at timescale 30000 is 10 s, and
  // 240 samples give 24 fps; when any of the three is zero, fps stays as parse_sample_entry left
  // it.
  if (track.timescale != 0 && track.duration != 0 && track.sample_count != 0) {
    const double seconds =
        static_cast<double>(track.duration) / static_cast<double>(track.timescale);
    track.candidate->fps = static_cast<double>(track.sample_count) / seconds;
  }
  // Only the first track with handler "vide" and a sample entry sets the video; later tracks are
  // scanned and dropped.
  if (!result.video) result.video = std::move(track.candidate);
}

}  // namespace

bool Box::is(const char (&name)[5]) const { return same_code(type, name); }

std::optional<Box> BoxIter::next() {
  if (ended_) return std::nullopt;
  const std::size_t n = bytes_.size();
  // pos_ never passes n, because each box is checked against the remaining bytes before pos_
  // moves, so this subtraction cannot wrap.
  if (n - pos_ < 8) {
    ended_ = true;
    return std::nullopt;
  }
  const std::uint8_t* p = bytes_.data() + pos_;
  std::uint64_t size = be32(p);
  std::size_t header = 8;
  const std::size_t remaining = n - pos_;
  // Size 0 means the box runs to the end of its parent; size 1 means a 64-bit size follows the
  // type, making the header 16 bytes.
  if (size == 0) {
    size = remaining;
  } else if (size == 1) {
    if (remaining < 16) {
      ended_ = true;
      return std::nullopt;
    }
    size = be64(p + 8);
    header = 16;
  }
  // A size under the header length or past the parent's end ends the cursor for good. For example,
  // 100 remaining bytes and a declared 120 yield nothing further.
  if (size < header || size > remaining) {
    ended_ = true;
    return std::nullopt;
  }
  Box box{std::span<const std::uint8_t, 4>(p + 4, 4),
          bytes_.subspan(pos_ + header, static_cast<std::size_t>(size) - header)};
  pos_ += static_cast<std::size_t>(size);
  return box;
}

std::optional<TimeHeader> read_time_header(Bytes p) {
  if (p.empty()) return std::nullopt;
  // Version 1 has 8-byte creation and modification times, which puts the timescale at 20 and the
  // 64-bit duration at 24. Any other version is read with 4-byte fields, timescale at 12 and
  // duration at 16.
  if (p[0] == 1) {
    if (p.size() < 32) return std::nullopt;
    return TimeHeader{be32(&p[20]), be64(&p[24])};
  }
  if (p.size() < 20) return std::nullopt;
  return TimeHeader{be32(&p[12]), be32(&p[16])};
}

std::optional<VideoInfo> parse_sample_entry(Bytes stsd) {
  if (stsd.size() < 24) return std::nullopt;
  // Only the first sample entry is read; its declared length is capped by what follows the 8 bytes
  // of version, flags and entry count.
  const std::size_t length = std::min<std::uint64_t>(be32(&stsd[8]), stsd.size() - 8);
  // A visual sample entry has 86 bytes before its child boxes; width and height sit at 32 and 34.
  if (length < 86) return std::nullopt;
  const Bytes entry = stsd.subspan(8, length);
  const std::span<const std::uint8_t, 4> code = entry.subspan<4, 4>();

  VideoInfo v;
  v.codec = std::string(codec_name(code));
  v.codec_tag = fourcc_to_text(code);
  v.width = be16(&entry[32]);
  v.height = be16(&entry[34]);
  apply_prores_defaults(code, v);

  BoxIter it(entry.subspan(86));
  while (auto box = it.next()) {
    bool config = false;
    if (box->is("avcC")) {
      config = read_avcc(box->payload, v);
    } else if (box->is("av1C")) {
      config = read_av1c(box->payload, v);
    } else if (box->is("hvcC")) {
      config = read_hvcc(box->payload, v);
    } else if (box->is("vpcC")) {
      config = read_vpcc(box->payload, v);
    } else if (box->is("colr")) {
      read_colr(box->payload, v);
    }
    if (config && !v.alpha) v.alpha = false;
  }
  return v;
}

void parse_moov(Bytes moov, ProbeResult& result) {
  BoxIter it(moov);
  while (auto box = it.next()) {
    if (box->is("mvhd")) {
      auto header = read_time_header(box->payload);
      // A zero timescale is skipped so that no division by zero occurs; a later mvhd overwrites an
      // earlier duration.
      if (header && header->timescale != 0) {
        result.duration_secs =
            static_cast<double>(header->duration) / static_cast<double>(header->timescale);
      }
    } else if (box->is("trak")) {
      TrackScan track;
      BoxIter trak(box->payload);
      while (auto child = trak.next()) {
        if (child->is("mdia")) scan_mdia(child->payload, track);
      }
      conclude_track(track, result);
    }
  }
}

namespace {

// The movie payload the walk holds: where it lies in the file, its bytes and their grant.
struct HeldMovie {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  std::optional<MemoryBudget::Grant> grant;
  // held() follows the grant, not the bytes, so a zero-size payload read successfully still counts
  // as held.
  bool held() const { return grant.has_value(); }
  void release() {
    // Swapping with an empty vector frees the capacity before the grant goes, so the budget is
    // never shown as free while the memory still is not.
    std::vector<std::uint8_t>().swap(bytes);  // capacity included
    grant.reset();
  }
};

// Reads `size` payload bytes at `offset` into `movie`, which holds nothing when called.
bool read_movie(const ByteSource& source, std::uint64_t offset, std::uint64_t size,
                MemoryBudget& budget, HeldMovie& movie) {
  // The grant comes before the allocation. On every failing return the local grant is dropped and
  // movie is left untouched.
  auto grant = budget.take(size);
  if (!grant) return false;
  try {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    if (!buffer.empty() && !source.read_at(offset, buffer)) return false;
    movie.offset = offset;
    movie.bytes = std::move(buffer);
    movie.grant = std::move(grant);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Replaces the held payload by the one at `offset` when that one can be read; the one held
// before is let go first, so two are never held at once, and read again when the new one
// fails.
bool replace_movie(const ByteSource& source, std::uint64_t offset, std::uint64_t size,
                   MemoryBudget& budget, HeldMovie& movie) {
  // A payload over the limit is refused before anything is released, so the one held so far stays.
  if (size > budget.limit()) return false;
  const std::uint64_t earlier_offset = movie.offset;
  const std::uint64_t earlier_size = movie.bytes.size();
  const bool had_earlier = movie.held();
  movie.release();
  if (read_movie(source, offset, size, budget, movie)) return true;
  // If reading the earlier payload back also fails, nothing is held afterwards and parse_moov is
  // not run.
  if (had_earlier) (void)read_movie(source, earlier_offset, earlier_size, budget, movie);
  return false;
}

}  // namespace

void walk_top_level(const ByteSource& source, ProbeResult& result, MemoryBudget& budget) {
  const std::uint64_t length = source.length;
  std::uint64_t pos = 0;
  bool movie_seen = false, media_seen = false, stopped_by_moov = false;
  HeldMovie movie;

  // Written as pos <= length - 8 after testing length >= 8, so the subtraction cannot wrap; a file
  // under 8 bytes skips the loop.
  while (length >= 8 && pos <= length - 8) {
    std::array<std::uint8_t, 16> head{};
    if (!source.read_at(pos, std::span(head).first(8))) break;
    std::uint64_t size = be32(head.data());
    const std::span<const std::uint8_t, 4> type(head.data() + 4, 4);
    std::uint64_t header = 8;
    if (size == 0) {
      size = length - pos;
    } else if (size == 1) {
      if (!source.read_at(pos + 8, std::span(head).subspan(8, 8))) {
        result.issues.push_back("truncated box header");
        break;
      }
      size = be64(head.data() + 8);
      header = 16;
    }
    if (size < header) {
      result.issues.push_back("malformed box '" + fourcc_to_text(type) + "' (size " +
                              std::to_string(size) + ")");
      break;
    }
    // pos + size is clamped to the largest value instead of wrapping, so a huge 64-bit size fails
    // the end > length test below.
    const std::uint64_t end = size > std::numeric_limits<std::uint64_t>::max() - pos
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : pos + size;
    if (end > length) {
      result.issues.push_back("truncated: '" + fourcc_to_text(type) +
                              "' box runs past end of file");
      // A moov cut off by the end of the file counts as seen for the check after the loop, so it
      // is reported as truncated rather than as missing.
      stopped_by_moov = same_code(type, "moov");
      break;
    }
    if (same_code(type, "ftyp")) {
      std::array<std::uint8_t, 4> brand{};
      if (source.read_at(pos + header, brand)) {
        // The major brand is the first 4 payload bytes; only "qt  " marks QuickTime, and any other
        // brand gives MP4.
        result.container = same_code(brand, "qt  ") ? "QuickTime (MOV)" : "MP4";
      }
    } else if (same_code(type, "mdat")) {
      media_seen = true;
    } else if (same_code(type, "moov")) {
      movie_seen = true;
      if (!replace_movie(source, pos + header, size - header, budget, movie)) {
        result.issues.push_back("could not read moov atom");
      }
    }
    pos = end;
  }

  // Only a file with no moov at all is marked not ok. The missing-mdat note is added only when a
  // moov was found or cut off.
  if (!movie_seen && !stopped_by_moov) {
    result.ok = false;
    result.issues.push_back(
        "no moov atom \xE2\x80\x94 file is incomplete (interrupted upload/download)");
  } else if (!media_seen) {
    result.issues.push_back("no mdat atom \xE2\x80\x94 media payload missing");
  }
  // The payload parsed is the last moov read successfully, or the earlier one if a later one
  // failed.
  if (movie.held()) parse_moov(movie.bytes, result);
}

}  // namespace quarlane::probe
