/*
 * Tests the Dropbox listing decoders on raw JSON text. decode_json_text reads either the object
 * form or the positional array form of Metadata and ListFolderResp. strip_folder_metadata then
 * reduces a Metadata to the provider's RemoteEntry. The error cases check that a failed decode
 * names the field or struct at fault.
 */
#include <gtest/gtest.h>

#include "dropbox/listing.h"

namespace quarlane::dropbox {
namespace {

using provider::EntryKind;
using provider::RemoteEntry;

// A failed decode is recorded by EXPECT and a default Metadata is returned, so the remaining cases
// still run.
Metadata decoded(const std::string& json) {
  auto m = decode_json_text<Metadata>(json);
  EXPECT_TRUE(m) << json << ": " << (m ? "" : m.error());
  return m ? *m : Metadata{};
}

TEST(StripFolderMetadata, maps_folders_files_and_missing_members) {
  struct Case {
    std::string json;
    RemoteEntry expected;
  };
  // A folder loses size and content_hash even when they are sent, and a file keeps size, hash and
  // server_modified but not rev. Without path_display, whether absent or null, the name stands in
  // as the path. Any tag other than an exact lowercase "folder", including "deleted" and "Folder",
  // maps to File. The array form is read by position: tag, name, path, size.
  const Case cases[] = {
      {R"({".tag":"folder","name":"a","path_display":"/a","size":5,"content_hash":"h"})",
       {"/a", std::nullopt, "a", EntryKind::Folder, std::nullopt, std::nullopt, std::nullopt}},
      {R"({".tag":"file","name":"b.txt","path_display":"/A/b.txt","size":12,)"
       R"("content_hash":"h1","server_modified":"2024-01-02T03:04:05Z","rev":"x"})",
       {"/A/b.txt", std::nullopt, "b.txt", EntryKind::File, 12, "h1", "2024-01-02T03:04:05Z"}},
      {R"({".tag":"deleted","name":"c"})",
       {"c", std::nullopt, "c", EntryKind::File, std::nullopt, std::nullopt, std::nullopt}},
      {R"({".tag":"Folder","name":"d","path_display":null})",
       {"d", std::nullopt, "d", EntryKind::File, std::nullopt, std::nullopt, std::nullopt}},
      {R"(["file","e","/e",7])",
       {"/e", std::nullopt, "e", EntryKind::File, 7, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strip_folder_metadata(decoded(c.json)), c.expected) << c.json;
}

TEST(ListFolderResp, decodes_the_object_and_array_forms_and_names_what_is_wrong) {
  struct Case {
    std::string json;
    std::string error_part;  // "" when the text must decode
  };
  // Unknown members are ignored and the array form may stop early. A missing or repeated field is
  // named, and a negative size is reported under "entries". A value of the wrong JSON type names
  // the struct it should have been. An array too short for the required members gives a message
  // with the struct's element count.
  const Case cases[] = {
      {R"({"entries":[],"cursor":"c","has_more":false,"extra":1})", ""},
      {R"([[["file","a"]],"c",true])", ""},
      {R"({"entries":[],"has_more":false})", "missing field `cursor`"},
      {R"({"entries":[{".tag":"file","name":"a","size":-1}],"cursor":"c","has_more":false})",
       "entries"},
      {R"({"entries":[{".tag":"file"}],"cursor":"c","has_more":false})", "missing field `name`"},
      {R"({"entries":[],"cursor":"c","cursor":"d","has_more":false})", "duplicate field `cursor`"},
      {R"("text")", "struct ListFolderResp"},
      {R"({"entries":[5],"cursor":"c","has_more":false})", "struct Metadata"},
      {R"({"entries":[["file"]],"cursor":"c","has_more":false})",
       "struct Metadata with 6 elements"},
      {R"([[],"c"])", "struct ListFolderResp with 3 elements"},
  };
  for (const auto& c : cases) {
    auto r = decode_json_text<ListFolderResp>(c.json);
    if (c.error_part.empty()) {
      EXPECT_TRUE(r) << c.json << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.json << " -> " << r.error();
    }
  }
}

}  // namespace
}  // namespace quarlane::dropbox
