/*
 * Tests the provider model. It covers the display texts of each provider's error variants and
 * their conversion to the shared ProviderError. It covers the JSON of records, written with every
 * key in a fixed order, and the decoding of ProviderKind names. It also covers the cutting of path
 * pieces longer than 255 bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "provider/model/errors.h"
#include "provider/model/records.h"

namespace quarlane::provider {
namespace {

// The displays array is matched to cases by index, so the two lists must stay in the same order.
// Conversion folds token_store, auth, api and invalid_link into "provider API error" and keeps the
// inner text. Network and i/o keep their category, not_accessible becomes "not authenticated"
// although it displays differently, and not_found becomes "path not found".
TEST(ProviderErrors, display_texts_and_conversions_keep_the_variant_text) {
  const struct {
    std::string display;
    ProviderError converted;
    std::string converted_display;
  } cases[] = {
      {display_text(DropboxError::token_store("abc")),
       to_provider_error(DropboxError::token_store("abc")), "provider API error: abc"},
      {display_text(OneDriveError::auth("abc")), to_provider_error(OneDriveError::auth("abc")),
       "provider API error: abc"},
      {display_text(DropboxError::api("HTTP 409 Conflict: ")),
       to_provider_error(DropboxError::api("HTTP 409 Conflict: ")),
       "provider API error: HTTP 409 Conflict: "},
      {display_text(OneDriveError::network("down")),
       to_provider_error(OneDriveError::network("down")), "network error: down"},
      {display_text(DropboxError::io("disk")), to_provider_error(DropboxError::io("disk")),
       "i/o error: disk"},
      {display_text(DropboxError::not_authenticated()),
       to_provider_error(DropboxError::not_authenticated()), "not authenticated"},
      {display_text(FrameioError::not_accessible()),
       to_provider_error(FrameioError::not_accessible()), "not authenticated"},
      {display_text(FrameioError::invalid_link("abc")),
       to_provider_error(FrameioError::invalid_link("abc")), "provider API error: abc"},
      {display_text(FrameioError::not_found("abc")),
       to_provider_error(FrameioError::not_found("abc")), "path not found: abc"},
  };
  const std::string displays[] = {
      "token storage error: abc",
      "authentication error: abc",
      "Dropbox API error: HTTP 409 Conflict: ",
      "network error: down",
      "i/o error: disk",
      "not authenticated",
      "share not accessible (private or expired)",
      "not a valid Frame.io share link: abc",
      "not found: abc",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].display, displays[i]) << i;
    EXPECT_EQ(display_text(cases[i].converted), cases[i].converted_display) << i;
  }
  // The api variants display with a provider-specific prefix, unlike the shared text they convert
  // to.
  EXPECT_EQ(display_text(OneDriveError::api("x")), "Graph API error: x");
  EXPECT_EQ(display_text(FrameioError::api("x")), "Frame.io API error: x");
}

// Absent optionals are written as null, not omitted. A size at the uint64 maximum is written as
// exact integer digits. An empty list gives "[]", and an empty optional AccountInfo gives "null".
TEST(ProviderRecords, are_written_with_every_key_in_order) {
  RemoteEntry folder{"/a",         std::nullopt, "a",         EntryKind::Folder,
                     std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(
      to_json_text(to_json(folder)),
      R"({"path":"/a","id":null,"name":"a","kind":"folder","size":null,"content_hash":null,"modified":null})");
  RemoteEntry file{"/a/b.mov",
                   "id1",
                   "b.mov",
                   EntryKind::File,
                   18446744073709551615ull,
                   "h",
                   "2026-01-02T03:04:05Z"};
  EXPECT_EQ(
      to_json_text(to_json(file)),
      R"({"path":"/a/b.mov","id":"id1","name":"b.mov","kind":"file","size":18446744073709551615,"content_hash":"h","modified":"2026-01-02T03:04:05Z"})");
  EXPECT_EQ(to_json_text(to_json(std::vector<RemoteEntry>{})), "[]");
  EXPECT_EQ(to_json_text(to_json(std::optional<AccountInfo>{})), "null");
  EXPECT_EQ(to_json_text(to_json(AccountInfo{"id", "e@x", "Name", "ns"})),
            R"({"account_id":"id","email":"e@x","display_name":"Name","root_namespace_id":"ns"})");
  EXPECT_EQ(to_json_text(to_json(PollResult{false, std::nullopt, "c"})),
            R"({"changes":false,"backoff":null,"cursor":"c"})");
}

// Only the exact lowercase names decode; other casing, an empty string, a number and null all
// fail, and kind is compared only on success.
TEST(ProviderKinds, decode_only_the_three_exact_names) {
  const std::pair<Json, std::optional<ProviderKind>> cases[] = {
      {"dropbox", ProviderKind::Dropbox},
      {"onedrive", ProviderKind::OneDrive},
      {"frameio", ProviderKind::Frameio},
      {"Dropbox", std::nullopt},
      {"", std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    ProviderKind kind{};
    DecodeError error;
    const bool ok = decode(value, kind, error);
    EXPECT_EQ(ok, expected.has_value()) << value.dump();
    if (ok) {
      EXPECT_EQ(kind, *expected);
    }
  }
}

// Each '/'-separated piece over 255 bytes is cut and given a 3-byte ellipsis, so a cut piece is at
// most 252 + 3 = 255 bytes, and nullopt means nothing changed. In "odd", characters start at odd
// offsets, so byte 252 lies inside one. The cut therefore backs off to 251 bytes rather than split
// the character.
TEST(ListedNames, a_piece_over_255_bytes_is_cut_to_255_at_most_between_whole_characters) {
  const std::string e_acute = "\xC3\xA9";
  std::string odd = "a";
  for (int i = 0; i < 128; ++i) odd += e_acute;  // 257 bytes: byte 252 inside a character
  const std::string ellipsis = "\xE2\x80\xA6";
  const struct {
    std::string what;
    std::string text;
    std::optional<std::string> cut;
  } cases[] = {
      {"short", "a/b.txt", std::nullopt},
      {"255 bytes", std::string(255, 'x'), std::nullopt},
      {"255-byte pieces", std::string(255, 'x') + "/" + std::string(255, 'y'), std::nullopt},
      {"256 bytes", std::string(256, 'x'), std::string(252, 'x') + ellipsis},
      {"50 MB", std::string(50'000'000, 'x'), std::string(252, 'x') + ellipsis},
      {"a character on the cut", odd, odd.substr(0, 251) + ellipsis},
      {"pieces around", "/ok/" + std::string(300, 'x') + "/" + std::string(256, 'y') + "/z",
       "/ok/" + std::string(252, 'x') + ellipsis + "/" + std::string(252, 'y') + ellipsis + "/z"},
  };
  for (const auto& c : cases) {
    const auto cut = cut_overlong_pieces(c.text);
    EXPECT_EQ(cut, c.cut) << c.what;
    // bound_overlong_pieces edits in place and returns whether it cut anything. It must agree with
    // cut_overlong_pieces, and the 50 MB case shows the cut length does not grow with the input.
    std::string bound = c.text;
    EXPECT_EQ(bound_overlong_pieces(bound), c.cut.has_value()) << c.what;
    EXPECT_EQ(bound, c.cut.value_or(c.text)) << c.what;
  }
}

}  // namespace
}  // namespace quarlane::provider
