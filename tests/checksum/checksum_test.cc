#include "checksum/checksum.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

namespace quarlane::checksum {
namespace {

std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

std::string hash_in_slices(ChecksumKind kind, const std::string& data,
                           const std::vector<std::size_t>& slice_sizes) {
  auto hasher = ContentHasher::create(kind);
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = slice_sizes.empty() ? data.size() : slice_sizes[i % slice_sizes.size()];
    hasher.update(std::string_view(data).substr(at, n));
    at += n;
  }
  hasher.update({});
  return std::move(hasher).finish();
}

std::string hash_of(ChecksumKind kind, const std::string& data) {
  return hash_in_slices(kind, data, {});
}

// QuickXorHash straight from its definition: bit k of byte i flips bit (11i + k) mod 160 of
// the cell; the cell is written least significant byte first and the length, as 8
// little-endian bytes, is XORed into bytes 12..19.
std::string quickxor_by_definition(const std::string& data) {
  unsigned char cell[20] = {};
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    for (unsigned k = 0; k < 8; ++k) {
      if ((byte >> k) & 1u) {
        const std::size_t bit = (11 * (i % 160) + k) % 160;
        cell[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      }
    }
  }
  const std::uint64_t length = data.size();
  for (unsigned b = 0; b < 8; ++b) cell[12 + b] ^= static_cast<unsigned char>(length >> (8 * b));
  return base64(std::string_view(reinterpret_cast<const char*>(cell), 20));
}

std::string sha256_raw(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// The Dropbox content hash straight from its definition, with one-shot SHA-256 calls.
std::string dropbox_by_definition(const std::string& data) {
  std::string digests;
  for (std::size_t at = 0; at < data.size(); at += kDropboxBlockSize) {
    digests += sha256_raw(std::string_view(data).substr(at, kDropboxBlockSize));
  }
  return to_hex(sha256_raw(digests), false);
}

constexpr const char* kSha256OfEmpty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Checksum, EmptyInputGivesThePublishedResults) {
  EXPECT_EQ(hash_of(ChecksumKind::DropboxContent, ""), kSha256OfEmpty);
  EXPECT_EQ(hash_of(ChecksumKind::Sha256Hex, ""),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(hash_of(ChecksumKind::QuickXor, ""), "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(hash_of(ChecksumKind::None, ""), "");
}

TEST(Checksum, Sha256MatchesThePublishedVector) {
  EXPECT_EQ(hash_of(ChecksumKind::Sha256Hex, "abc"),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // One block under 4 MiB: SHA-256 of the block's digest, in lower case.
  EXPECT_EQ(hash_of(ChecksumKind::DropboxContent, "abc"),
            to_hex(sha256_raw(sha256_raw("abc")), false));
}

TEST(Checksum, QuickXorOfShortInputsFollowsTheDefinition) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // One byte 0x4A sits at bit 0; the length 1 goes into byte 12.
      {"J", "SgAAAAAAAAAAAAAAAQAAAAAAAAA="},
      // Byte 1 starts at bit 11: 0xFF << 11 covers bits 11..18 -> bytes 0xF8, 0x07.
      {std::string("\x00\xFF", 2), "APgHAAAAAAAAAAAAAgAAAAAAAAA="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash_of(ChecksumKind::QuickXor, c.input), c.expected)
        << "input size " << c.input.size();
    EXPECT_EQ(quickxor_by_definition(c.input), c.expected) << "input size " << c.input.size();
  }
}

TEST(Checksum, QuickXorWrapsPastBit159AndRepeatsEvery160Bytes) {
  // Byte 14 starts at bit 154 and is split over the end of the cell; byte 15 starts at bit 5.
  for (std::size_t n : {15u, 16u, 159u, 160u, 161u, 321u, 1000u, 4096u + 7u}) {
    const std::string data = pseudo_random_bytes(n, static_cast<unsigned>(n));
    EXPECT_EQ(hash_of(ChecksumKind::QuickXor, data), quickxor_by_definition(data)) << "size " << n;
  }
  // Byte 160 lands where byte 0 does: two equal bytes there cancel in the cell.
  std::string data(161, '\0');
  data[0] = data[160] = '\x5A';
  EXPECT_EQ(hash_of(ChecksumKind::QuickXor, data), quickxor_by_definition(std::string(161, '\0')));
}

TEST(Checksum, BlockBoundariesOfTheDropboxHash) {
  for (std::size_t n :
       {kDropboxBlockSize - 1, kDropboxBlockSize, kDropboxBlockSize + 1, 2 * kDropboxBlockSize}) {
    const std::string data = pseudo_random_bytes(n, 7);
    EXPECT_EQ(hash_of(ChecksumKind::DropboxContent, data), dropbox_by_definition(data))
        << "size " << n;
  }
  // Exactly one block: the SHA-256 of that block's digest, no trailing empty block.
  const std::string one_block(kDropboxBlockSize, 'x');
  EXPECT_EQ(hash_of(ChecksumKind::DropboxContent, one_block),
            to_hex(sha256_raw(sha256_raw(one_block)), false));
  // One byte more: a second block of that byte.
  const std::string two_blocks = one_block + "y";
  EXPECT_EQ(hash_of(ChecksumKind::DropboxContent, two_blocks),
            to_hex(sha256_raw(sha256_raw(one_block) + sha256_raw("y")), false));
}

TEST(Checksum, AnySplitIntoUpdatesGivesTheSameResult) {
  const std::string data = pseudo_random_bytes(kDropboxBlockSize + 12345, 3);
  const std::vector<std::vector<std::size_t>> splits = {
      {1}, {7, 160, 1}, {159}, {kDropboxBlockSize - 3, 10}, {1 << 20}, {333333}};
  for (auto kind : {ChecksumKind::DropboxContent, ChecksumKind::Sha256Hex, ChecksumKind::QuickXor,
                    ChecksumKind::None}) {
    const std::string whole = hash_of(kind, data);
    for (const auto& split : splits) {
      // Byte-by-byte over 4 MiB is slow for SHA-256 through EVP; the prefix covers it.
      const std::string& input = split == std::vector<std::size_t>{1} ? data.substr(0, 5000) : data;
      EXPECT_EQ(hash_in_slices(kind, input, split), hash_of(kind, input))
          << name_text(kind) << " split " << split.front();
    }
    EXPECT_FALSE(kind != ChecksumKind::None && whole.empty()) << name_text(kind);
  }
  EXPECT_EQ(hash_of(ChecksumKind::QuickXor, data), quickxor_by_definition(data));
}

TEST(Checksum, QuickXorSegmentsCombineIntoTheWholeHash) {
  const std::string data = pseudo_random_bytes(10'000, 11);
  for (std::size_t cut : {0u, 1u, 159u, 160u, 4321u, 10'000u}) {
    QuickXorState first, second;
    first.update(std::string_view(data).substr(0, cut));
    second.update(std::string_view(data).substr(cut));
    first.append(second);
    const auto d = first.digest();
    EXPECT_EQ(base64(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())),
              quickxor_by_definition(data))
        << "cut at " << cut;
  }
}

TEST(Checksum, ResultTextsHaveTheProvidersForm) {
  const std::string data = pseudo_random_bytes(1000, 5);
  EXPECT_EQ(hash_of(ChecksumKind::DropboxContent, data).find_first_not_of("0123456789abcdef"),
            std::string::npos);
  EXPECT_EQ(hash_of(ChecksumKind::Sha256Hex, data).find_first_not_of("0123456789ABCDEF"),
            std::string::npos);
  const std::string q = hash_of(ChecksumKind::QuickXor, data);
  EXPECT_EQ(q.size(), 28u);
  EXPECT_EQ(q.back(), '=');
  EXPECT_EQ(name_text(ChecksumKind::QuickXor), "QuickXor");
  EXPECT_EQ(name_text(ChecksumKind::DropboxContent), "DropboxContent");
}

}  // namespace
}  // namespace quarlane::checksum
