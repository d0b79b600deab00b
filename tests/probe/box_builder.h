// Builds MP4 box trees byte by byte for the parser tests: a box is its big-endian size,
// its type and its payload; helpers make the few payloads the parser reads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quarlane::probe::testing {

using Blob = std::string;

inline Blob be(std::uint64_t value, int bytes) {
  Blob out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}
inline Blob u8(unsigned v) { return be(v, 1); }
inline Blob u16(unsigned v) { return be(v, 2); }
inline Blob u32(std::uint64_t v) { return be(v, 4); }
inline Blob u64(std::uint64_t v) { return be(v, 8); }
inline Blob zeros(std::size_t n) { return Blob(n, '\0'); }

inline Blob cat(std::initializer_list<Blob> parts) {
  Blob out;
  for (const auto& p : parts) out += p;
  return out;
}

// A box with its size in the 32-bit field.
inline Blob box(const std::string& type, const Blob& payload) {
  return u32(8 + payload.size()) + type + payload;
}
inline Blob box(const std::string& type, std::initializer_list<Blob> children) {
  return box(type, cat(children));
}
// A box with the size field 1 and a 64-bit size.
inline Blob large_box(const std::string& type, const Blob& payload) {
  return u32(1) + type + u64(16 + payload.size()) + payload;
}

// mvhd/mdhd payloads: version 0 (32-bit) or 1 (64-bit duration).
inline Blob time_header_v0(std::uint32_t timescale, std::uint32_t duration) {
  return u8(0) + zeros(3) + u32(0) + u32(0) + u32(timescale) + u32(duration);
}
inline Blob time_header_v1(std::uint32_t timescale, std::uint64_t duration) {
  return u8(1) + zeros(3) + u64(0) + u64(0) + u32(timescale) + u64(duration);
}
inline Blob hdlr(const std::string& handler) { return box("hdlr", zeros(8) + handler + zeros(12)); }
inline Blob stsz(std::uint32_t count) { return box("stsz", zeros(8) + u32(count)); }

// A visual sample entry of `code` with the given child boxes; `declared` overrides the size.
inline Blob sample_entry(const std::string& code, std::uint16_t width, std::uint16_t height,
                         const Blob& children = {}, std::int64_t declared = -1) {
  Blob body = zeros(24) + u16(width) + u16(height) + zeros(50);  // bytes 8..85
  Blob entry = u32(declared >= 0 ? static_cast<std::uint64_t>(declared)
                                 : 8 + body.size() + children.size()) +
               code + body + children;
  return entry;
}
inline Blob stsd(const Blob& entry) { return box("stsd", u32(0) + u32(1) + entry); }

// A complete video track.
inline Blob video_trak(const Blob& entry, std::uint32_t timescale, std::uint32_t duration,
                       std::uint32_t samples, const std::string& handler = "vide") {
  return box("trak", {box("tkhd", zeros(84)),
                      box("mdia", {box("mdhd", time_header_v0(timescale, duration)), hdlr(handler),
                                   box("minf", {box("stbl", {stsd(entry), stsz(samples)})})})});
}

}  // namespace quarlane::probe::testing
