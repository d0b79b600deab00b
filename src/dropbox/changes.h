// Dropbox change cursors and the long poll. The cursor of a folder comes from
// /files/list_folder/get_latest_cursor on the API endpoint; the long poll goes to the
// notification endpoint, which takes no Authorization and no path root.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "dropbox/client.h"
#include "runtime/asio.h"

namespace quarlane::dropbox {

struct CursorResp {
  std::string cursor;
};

struct LongpollResp {
  bool changes = false;
  std::optional<std::uint64_t> backoff;
};

bool decode(const Json& value, CursorResp& out, DecodeError& error);
bool decode(const Json& value, LongpollResp& out, DecodeError& error);

namespace client {

// The latest cursor of the folder at `path` ("" is the root; a leading "/" is ensured).
Task<Result<std::string, DropboxError>> latest_cursor(const DropboxClient& client, std::string path,
                                                      bool recursive);

// The long poll's read time-out: the service holds the request the 30 s asked for plus up
// to 90 s of its own jitter, so a quiet poll stays silent that long.
inline constexpr std::chrono::milliseconds kLongpollReadTimeout{150'000};

// The request of one long poll of 30 s on `cursor`.
http::Request longpoll_request(const DropboxClient& client, std::string cursor);

// One long poll of 30 s on `cursor`: whether anything changed and the backoff asked for. A
// cursor the service no longer knows (409 with the error tag "reset") fails with
// "change cursor reset: " and the service's error summary.
Task<Result<LongpollResp, DropboxError>> longpoll(const DropboxClient& client, std::string cursor);

}  // namespace client
}  // namespace quarlane::dropbox
