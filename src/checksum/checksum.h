// The content-hash algorithms: the Dropbox content hash (SHA-256 over the SHA-256 digests
// of 4 MiB blocks), SHA-256 in upper-case hex, Microsoft's QuickXorHash (160 bits, shift
// 11, standard Base64) and None. A hasher's result depends only on the bytes fed, never
// on how they were split into update calls; its text is the form the provider reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace quarlane::checksum {

enum class ChecksumKind { DropboxContent, Sha256Hex, QuickXor, None };

// "DropboxContent", "Sha256Hex", "QuickXor", "None".
std::string_view name_text(ChecksumKind kind);

inline constexpr std::size_t kDropboxBlockSize = std::size_t{4} * 1024 * 1024;

// An incremental SHA-256 (OpenSSL), movable, owning its context.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::array<unsigned char, 32> finish();

 private:
  struct Free {
    void operator()(void* ctx) const;
  };
  std::unique_ptr<void, Free> ctx_;
};

// The 160-bit QuickXorHash cell: three words, the third holding bits 128..159.
struct QuickXorState {
  std::array<std::uint64_t, 3> cell{};
  unsigned bit_position = 0;  // where the next update begins, 0..159
  std::uint64_t length = 0;

  void update(std::string_view bytes);
  // The 20 bytes of the finished hash, before Base64.
  std::array<unsigned char, 20> digest() const;
  // Folds in the state of the bytes that followed this one: the cell of `later` rotated
  // by this state's bit position, and the lengths added.
  void append(const QuickXorState& later);
};

// The Dropbox state: the current block's SHA-256 and the SHA-256 over finished blocks.
struct DropboxContentState {
  Sha256 block;
  Sha256 outer;
  std::size_t block_len = 0;
  // Feeds the finished block's digest to the outer state and starts a fresh block.
  void finish_block();
};

struct Sha256HexState {
  Sha256 sha;
};

struct NoneState {};

class ContentHasher {
 public:
  static ContentHasher create(ChecksumKind kind);

  void update(std::string_view bytes);
  std::string finish() &&;

 private:
  using State = std::variant<DropboxContentState, Sha256HexState, QuickXorState, NoneState>;

  explicit ContentHasher(State state) : state_(std::move(state)) {}
  State state_;
};

// Lower- or upper-case hexadecimal of raw bytes.
std::string to_hex(std::string_view bytes, bool upper);
// Standard Base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace quarlane::checksum
