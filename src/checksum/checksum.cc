/*
 * Computes the provider content hashes incrementally. ContentHasher::create puts one state into a
 * variant, update routes each chunk to that state through std::visit, and the rvalue-qualified
 * finish turns the state into the reported text: lower hex, upper hex, Base64, or empty for None.
 * The Dropbox state chains two OpenSSL SHA-256 contexts, one for the current 4 MiB block and one
 * over the block digests. QuickXorState keeps the 160-bit cell, the next bit position and the byte
 * count, and append merges in the state of a later segment.
 */
#include "checksum/checksum.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quarlane::checksum {

std::string_view name_text(ChecksumKind kind) {
  switch (kind) {
    case ChecksumKind::DropboxContent:
      return "DropboxContent";
    case ChecksumKind::Sha256Hex:
      return "Sha256Hex";
    case ChecksumKind::QuickXor:
      return "QuickXor";
    case ChecksumKind::None:
      return "None";
  }
  // This is reached only for a value outside the enumerators, which reads as None.
  return "None";
}

// ---- SHA-256 ----

void Sha256::Free::operator()(void* ctx) const { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ ||
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_.get()), EVP_sha256(), nullptr) != 1) {
    // A context that cannot be created or initialised is reported as an allocation failure.
    throw std::bad_alloc();
  }
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty())
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_.get()), bytes.data(), bytes.size());
}

std::array<unsigned char, 32> Sha256::finish() {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_.get()), out.data(), &len);
  return out;
}

// ---- QuickXorHash ----

namespace {

constexpr unsigned kWidth = 160;
constexpr unsigned kShift = 11;

// Word 2 holds only bits 128..159, so a byte crossing its top spills after 32 bits rather than 64.
unsigned word_bits(unsigned word) { return word == 2 ? 32 : 64; }

// XORs one byte into the cell at bit position p, wrapping past bit 159 to bit 0.
void xor_byte_at(std::array<std::uint64_t, 3>& cell, unsigned char byte, unsigned p) {
  const unsigned word = p / 64;
  const unsigned offset = p % 64;
  const unsigned bits = word_bits(word);
  const std::uint64_t value = byte;
  cell[word] ^= value << offset;
  // A byte straddling a word boundary sends its high bits to the next word. For example p = 60
  // puts the low 4 bits at 60..63 and value >> 4 at bit 0 of word 1, while p = 156 wraps into bit
  // 0 of word 0.
  if (offset + 8 > bits) cell[(word + 1) % 3] ^= value >> (bits - offset);
  // This drops anything shifted above bit 159, keeping word 2 at 32 bits.
  cell[2] &= 0xFFFFFFFFull;
}

}  // namespace

void QuickXorState::update(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return;
  // Bytes 160 apart land on the same bit: fold them into 160 columns first (a row at a
  // time, which the compiler vectorises), then apply each column once.
  std::array<unsigned char, kWidth> columns{};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + kWidth <= n; i += kWidth) {
    for (unsigned j = 0; j < kWidth; ++j) columns[j] ^= data[i + j];
  }
  // The tail bytes fold into the first n % 160 columns only.
  for (unsigned j = 0; i + j < n; ++j) columns[j] ^= data[i + j];
  // When there are fewer than 160 bytes, only the first n columns hold data.
  const std::size_t used = std::min<std::size_t>(n, kWidth);
  unsigned p = bit_position;
  for (std::size_t j = 0; j < used; ++j) {
    xor_byte_at(cell, columns[j], p);
    // Column j lands at bit_position + 11 * j mod 160. Since 11 * 160 is a multiple of 160, every
    // byte in a column belongs at that same bit.
    p = (p + kShift) % kWidth;
  }
  // Only n % 160 moves the position. For example starting at 0, 3 bytes leave it at 33, and 160
  // bytes leave it at 0.
  bit_position = static_cast<unsigned>((bit_position + kShift * (n % kWidth)) % kWidth);
  length += n;
}

namespace {

std::array<unsigned char, 20> cell_bytes(const std::array<std::uint64_t, 3>& cell) {
  std::array<unsigned char, 20> out{};
  // Each word is laid out little-endian: bytes 0..7 come from word 0, 8..15 from word 1, and
  // 16..19 from the low 32 bits of word 2. cell_words reverses this.
  for (unsigned b = 0; b < 20; ++b)
    out[b] = static_cast<unsigned char>(cell[b / 8] >> (8 * (b % 8)));
  return out;
}

std::array<std::uint64_t, 3> cell_words(const std::array<unsigned char, 20>& bytes) {
  std::array<std::uint64_t, 3> cell{};
  for (unsigned b = 0; b < 20; ++b) cell[b / 8] |= std::uint64_t{bytes[b]} << (8 * (b % 8));
  return cell;
}

}  // namespace

std::array<unsigned char, 20> QuickXorState::digest() const {
  auto out = cell_bytes(cell);
  // The byte count, little-endian, is XORed into the last 8 of the 20 bytes.
  for (unsigned b = 0; b < 8; ++b) out[12 + b] ^= static_cast<unsigned char>(length >> (8 * b));
  return out;
}

void QuickXorState::append(const QuickXorState& later) {
  // Rotate `later`'s 160-bit cell left by this state's bit position, one bit at a time
  // through whole bytes and a remainder; done once per segment, so plain code is enough.
  const auto src = cell_bytes(later.cell);
  std::array<unsigned char, 20> rotated{};
  // The later bytes were hashed from position 0, but in sequence they would have started at this
  // state's position. For example 5 earlier bytes (position 55) rotate the later cell by 55.
  const unsigned r = bit_position;
  for (unsigned bit = 0; bit < kWidth; ++bit) {
    if ((src[bit / 8] >> (bit % 8)) & 1u) {
      const unsigned to = (bit + r) % kWidth;
      rotated[to / 8] ^= static_cast<unsigned char>(1u << (to % 8));
    }
  }
  const auto add = cell_words(rotated);
  for (unsigned w = 0; w < 3; ++w) cell[w] ^= add[w];
  // Positions add modulo 160. For example 55 plus 22 from two later bytes gives 77, which is 7 *
  // 11.
  bit_position = (bit_position + later.bit_position) % kWidth;
  length += later.length;
}

// ---- ContentHasher ----

void DropboxContentState::finish_block() {
  const auto digest = block.finish();
  outer.update(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // A fresh context starts the next block rather than reusing the finished one.
  block = Sha256();
  block_len = 0;
}

ContentHasher ContentHasher::create(ChecksumKind kind) {
  switch (kind) {
    case ChecksumKind::DropboxContent:
      return ContentHasher(State(std::in_place_type<DropboxContentState>));
    case ChecksumKind::Sha256Hex:
      return ContentHasher(State(std::in_place_type<Sha256HexState>));
    case ChecksumKind::QuickXor:
      return ContentHasher(State(std::in_place_type<QuickXorState>));
    case ChecksumKind::None:
      return ContentHasher(State(std::in_place_type<NoneState>));
  }
  // A value outside the enumerators gets a hasher that ignores its input.
  return ContentHasher(State(std::in_place_type<NoneState>));
}

void ContentHasher::update(std::string_view bytes) {
  std::visit(
      [&](auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, DropboxContentState>) {
          while (!bytes.empty()) {
            // At most the rest of the current block is taken. For example with 10 bytes left in
            // the block and 25 bytes fed, 10 finish the block and 15 start the next, so block
            // edges never depend on how calls split the data.
            const std::size_t take = std::min(bytes.size(), kDropboxBlockSize - s.block_len);
            s.block.update(bytes.substr(0, take));
            s.block_len += take;
            bytes.remove_prefix(take);
            if (s.block_len == kDropboxBlockSize) s.finish_block();
          }
        } else if constexpr (std::is_same_v<S, Sha256HexState>) {
          s.sha.update(bytes);
        } else if constexpr (std::is_same_v<S, QuickXorState>) {
          s.update(bytes);
        }
      },
      state_);
}

std::string ContentHasher::finish() && {
  return std::visit(
      [](auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, DropboxContentState>) {
          // Only a partial last block is finished. Input that is empty or an exact multiple of 4
          // MiB adds no empty block.
          if (s.block_len > 0) s.finish_block();
          const auto d = s.outer.finish();
          return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), false);
        } else if constexpr (std::is_same_v<S, Sha256HexState>) {
          const auto d = s.sha.finish();
          return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), true);
        } else if constexpr (std::is_same_v<S, QuickXorState>) {
          const auto d = s.digest();
          return base64(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
        } else {
          return {};
        }
      },
      state_);
}

// ---- encodings ----

std::string to_hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high nibble comes first, so 0xAB becomes "ab" or "AB".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // This is 4 characters per 3 bytes, rounded up. For example a 20-byte QuickXor digest takes 28
  // characters, ending with one '='.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  // The size is trimmed to the count EVP_EncodeBlock reports, and a negative count leaves the
  // string empty.
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

}  // namespace quarlane::checksum
