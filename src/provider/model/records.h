// The records that cross the command boundary (RemoteEntry, AccountInfo, PollResult), the
// in-memory token state of a signed-in provider, and the saved Frame.io share list.
// Writers put every key in its fixed order, absent optionals as null.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "runtime/sleep.h"

namespace quarlane::provider {

enum class EntryKind { File, Folder };

struct RemoteEntry {
  std::string path;
  std::optional<std::string> id;
  std::string name;
  EntryKind kind = EntryKind::File;
  std::optional<std::uint64_t> size;
  std::optional<std::string> content_hash;
  std::optional<std::string> modified;
  // A piece of the name or path as listed was longer than a file system takes, and is cut
  // (cut_overlong_pieces): no local file is made from this entry or any entry below it.
  // Not written to JSON.
  bool name_cut = false;
  bool operator==(const RemoteEntry&) const = default;
};

struct AccountInfo {
  std::string account_id;
  std::string email;
  std::string display_name;
  std::optional<std::string> root_namespace_id;
  bool operator==(const AccountInfo&) const = default;
};

struct PollResult {
  bool changes = false;
  std::optional<std::uint64_t> backoff;
  std::string cursor;
  bool operator==(const PollResult&) const = default;
};

struct TokenSession {
  std::optional<std::string> access_token;
  std::optional<std::string> root_namespace_id;
  // On the clock that goes on while the machine sleeps (runtime::BootClock).
  std::optional<runtime::BootClock::time_point> expires_at;
  // Set when the token endpoint refused the stored refresh token for good (the service's
  // short text): no token is used or sent again until a new sign-in clears it.
  std::optional<std::string> sign_in_ended;
};

struct FrameioShare {
  std::string link;
  std::string name;
  bool operator==(const FrameioShare&) const = default;
};

struct FrameioState {
  std::vector<FrameioShare> shares;
  std::optional<std::string> active;
  bool operator==(const FrameioState&) const = default;
};

// The longest "/"-separated piece of a name or path a file system takes, in bytes.
inline constexpr std::size_t kMaxNamePieceBytes = 255;

// `text` with every "/"-separated piece longer than kMaxNamePieceBytes cut to its first bytes
// (whole UTF-8 sequences) and "\u2026", kMaxNamePieceBytes at most in all, so that a name
// read from a listing is bounded before anything is built from it; none when no piece is.
std::optional<std::string> cut_overlong_pieces(std::string_view text);

// Replaces `text` by its cut form, if any; whether it was cut.
bool bound_overlong_pieces(std::string& text);

// Whether a listed entry can be named again: one whose name or path holds a lone UTF-16
// surrogate (read as bytes that are not UTF-8, LoneSurrogates::Keep) cannot, and is passed
// over with a line on standard error naming the provider by `tag`.
bool keep_listed_entry(std::string_view tag, const RemoteEntry& entry);

OrderedJson to_json(const RemoteEntry& entry);
OrderedJson to_json(const std::vector<RemoteEntry>& entries);
// The same text as to_json_text(to_json(entries)), written straight from the records so
// that a large listing never exists as a JSON tree.
std::string entries_json_text(const std::vector<RemoteEntry>& entries);
OrderedJson to_json(const AccountInfo& account);
OrderedJson to_json(const std::optional<AccountInfo>& account);
OrderedJson to_json(const PollResult& result);
OrderedJson to_json(const FrameioShare& share);
OrderedJson to_json(const FrameioState& state);

}  // namespace quarlane::provider
