// What the page asks to copy (CopyItem, CopyOptions) and what the engine reports back on
// the "transfer-progress" event (TransferProgress).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/app_handle.h"

namespace quarlane::engine {

struct CopyItem {
  std::string remote_path;
  std::optional<std::string> id;  // the Frame.io asset id; the download key when present
  std::uint64_t size = 0;
  std::optional<std::string> content_hash;
  std::string dest_path;
  bool archive = false;
  // The user chose to replace (or archive) what is at dest_path: a file there is replaced
  // only then, and else the copy is refused.
  bool replace = false;
  bool operator==(const CopyItem&) const = default;
};

struct CopyOptions {
  std::uint64_t connections = 1;  // 0 counts as 1
  std::uint64_t chunk_size = 1;   // 0 counts as 1
  bool verify = false;
  std::string archive_tpl;
  bool operator==(const CopyOptions&) const = default;
};

bool decode(const Json& value, CopyItem& out, DecodeError& error);
bool decode(const Json& value, CopyOptions& out, DecodeError& error);

inline constexpr std::string_view kTransferProgressEvent = "transfer-progress";

// Where a file stands, and what its check found; to_text gives the words the page reads.
enum class Status { queued, downloading, verifying, done, error };
enum class Checksum { idle, verifying, verified, mismatch };
std::string_view to_text(Status status);
std::string_view to_text(Checksum checksum);

struct TransferProgress {
  std::string remote_path;
  std::uint64_t transferred = 0;
  std::uint64_t total = 0;
  Status status = Status::queued;
  Checksum checksum = Checksum::idle;
  std::optional<std::string> message;

  static TransferProgress create(const CopyItem& item, std::uint64_t transferred, Status status,
                                 Checksum checksum);
};

OrderedJson to_json(const TransferProgress& progress);

// Sends one "transfer-progress" event; a failed emission is dropped.
void emit_progress(const platform::AppHandle& app, const TransferProgress& progress);

}  // namespace quarlane::engine
