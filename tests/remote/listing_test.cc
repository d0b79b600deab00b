/*
 * Tests list_folder for both clients against fake servers. They cover the first request each sends
 * (Dropbox's JSON body, Graph's children address with $select) and how later pages are followed by
 * cursor or next link, with a repeated one refused. They cover which failing answers are asked
 * again and how errors read, and how page entries become RemoteEntry records: Dropbox's deleted
 * and non-downloadable entries, path_lower matching and folder spellings, Graph's facets,
 * recursion order, cut long names, lone surrogates and nesting limits. The last tests compare the
 * direct page reader with the tree decoder, and the entry-by-entry answer writer with the
 * whole-tree JSON writer.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "base/json.h"
#include "dropbox/listing.h"
#include "onedrive/listing.h"
#include "provider/test_clients.h"
#include "remote/operations.h"
#include "support/fake_server.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::remote {
namespace {

using provider::EntryKind;
using provider::ProviderError;
using provider::RemoteEntry;
using testing::FakeServer;
using testing::RecordingSleeper;
using testing::Reply;
using testing::run_task;

// The first page is asked here; each later page is asked at kContinue with the cursor of the page
// before it.
constexpr const char* kList = "/2/files/list_folder";
constexpr const char* kContinue = "/2/files/list_folder/continue";

using Listing = Result<std::vector<RemoteEntry>, ProviderError>;

// Runs list_folder to completion; recursive defaults to false, so a plain call lists one folder.
Listing list(const ProviderClient& client, std::string path, bool recursive = false) {
  return run_task(list_folder(client, std::move(path), recursive));
}

std::string error_text(const Listing& listing) {
  return listing ? std::string("<success>") : display_text(listing.error());
}

// A failed listing gives an empty vector, so comparing paths also fails for an error.
std::vector<std::string> paths(const Listing& listing) {
  std::vector<std::string> out;
  if (listing) {
    for (const auto& e : *listing) out.push_back(e.path);
  }
  return out;
}

// Builds a list_folder page of files: each name becomes an entry with path_display "/" + name and
// size 1, followed by the cursor and has_more.
std::string dropbox_page(const std::vector<std::string>& names, const std::string& cursor,
                         bool has_more) {
  Json entries = Json::array();
  for (const auto& n : names) {
    entries.push_back({{".tag", "file"}, {"name", n}, {"path_display", "/" + n}, {"size", 1}});
  }
  return to_json_text(Json{{"entries", entries}, {"cursor", cursor}, {"has_more", has_more}});
}

TEST(DropboxListing, sends_the_path_and_flag_as_a_compact_body) {
  struct Case {
    std::string path;
    bool recursive;
    std::string body;
  };
  // A non-empty path gains a leading slash and is otherwise kept as given, trailing slash
  // included; the empty path stays empty. include_non_downloadable_files is always false, and the
  // keys come in this fixed order without spaces.
  const Case cases[] = {
      {"Photos", false,
       R"({"path":"/Photos","recursive":false,"include_non_downloadable_files":false})"},
      {"", true, R"({"path":"","recursive":true,"include_non_downloadable_files":false})"},
      {"/Photos/", false,
       R"({"path":"/Photos/","recursive":false,"include_non_downloadable_files":false})"},
      {"/", false, R"({"path":"/","recursive":false,"include_non_downloadable_files":false})"},
      {"\xC3\xA9t\xC3\xA9", false,
       "{\"path\":\"/\xC3\xA9t\xC3\xA9\",\"recursive\":false,\"include_non_downloadable_files\":"
       "false}"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    // An empty final page is enough: only the request's body and headers are checked.
    server.reply("POST", kList, Reply{200, dropbox_page({}, "c", false)});
    auto listing = list(testing::dropbox_client(server, sleeper), c.path, c.recursive);
    ASSERT_TRUE(listing) << error_text(listing);
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.body, c.body) << c.path;
    EXPECT_EQ(seen.header("Content-Type"), "application/json") << c.path;
    EXPECT_EQ(seen.header("Authorization"), "Bearer dbx-token") << c.path;
    // The test client sets no root_namespace_id, so no Path-Root header is sent.
    EXPECT_FALSE(seen.has_header("Dropbox-API-Path-Root")) << c.path;
  }
}

TEST(DropboxListing, follows_every_continuation_with_the_cursor_before_it) {
  FakeServer server;
  RecordingSleeper sleeper;
  // Replies registered under one path are served in order, one per request: the first page, then
  // three continuations, the second of them empty yet still with more to come.
  server.reply("POST", kList, Reply{200, dropbox_page({"a", "b"}, "c1", true)});
  server.reply("POST", kContinue, Reply{200, dropbox_page({"c"}, "c2", true)});
  server.reply("POST", kContinue, Reply{200, dropbox_page({}, "c3", true)});
  server.reply("POST", kContinue, Reply{200, dropbox_page({"d", "e"}, "c4", false)});
  auto client = testing::dropbox_client(server, sleeper);
  // With a root namespace set, Path-Root goes on every request, continuations included.
  client.root_namespace_id = "77";
  auto listing = list(client, "/x");
  ASSERT_TRUE(listing) << error_text(listing);
  EXPECT_EQ(paths(listing), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e"}));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  const char* cursors[] = {"c1", "c2", "c3"};
  // Request i carries the cursor of page i-1: "c1" after the first page, "c3" for the last
  // continuation.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(seen[i].path, kContinue);
    EXPECT_EQ(seen[i].body, std::string(R"({"cursor":")") + cursors[i - 1] + "\"}");
  }
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("Dropbox-API-Path-Root"), R"({".tag":"root","root":"77"})");
  }
}

// Dropbox documents 429 as transient, asked again after its Retry-After, and 5xx as worth
// another attempt: those are asked again under the signed-in rule (at most five times), and
// the last such answer fails the listing like any other failing status.
TEST(DropboxListing, reports_failing_answers_with_the_texts_of_each_request) {
  using std::chrono::seconds;
  // Without Retry-After the waits step up by a second, five of them, before the sixth answer
  // stands.
  const std::vector<std::chrono::milliseconds> exhausted = {seconds(1), seconds(2), seconds(3),
                                                            seconds(4), seconds(5)};
  struct Case {
    const char* name;
    Reply first;
    std::optional<Reply> next;
    std::string text;  // the whole display text, or its start when ending in "..."
    std::size_t requests;
    std::vector<std::chrono::milliseconds> waits;
  };
  const std::string conflict = R"({"error_summary":"path/not_found/.."})";
  // A 429 with Retry-After 1 waits one second each time. A failing continuation costs one list
  // request and six continuation requests, seven in all, while 409 and malformed pages are never
  // asked again.
  const Case cases[] = {
      {"409",
       Reply{409, conflict},
       std::nullopt,
       "provider API error: HTTP 409 Conflict: " + conflict,
       1,
       {}},
      {"429 asked again until it stands", Reply{429, "later", {{"Retry-After", "1"}}}, std::nullopt,
       "provider API error: HTTP 429 Too Many Requests: later", 6,
       std::vector<std::chrono::milliseconds>(5, seconds(1))},
      {"empty body", Reply{500, ""}, std::nullopt,
       "provider API error: HTTP 500 Internal Server Error: ", 6, exhausted},
      {"missing cursor",
       Reply{200, R"({"entries":[],"has_more":false})"},
       std::nullopt,
       "provider API error: malformed list_folder response: missing field `cursor`...",
       1,
       {}},
      {"negative size",
       Reply{200,
             R"({"entries":[{".tag":"file","name":"a","size":-3}],"cursor":"c","has_more":false})"},
       std::nullopt,
       "provider API error: malformed list_folder response: ...",
       1,
       {}},
      {"bad continuation",
       Reply{200, dropbox_page({"a"}, "c1", true)},
       Reply{200, "[1]"},
       "provider API error: malformed list_folder/continue response: ...",
       2,
       {}},
      {"failing continuation", Reply{200, dropbox_page({"a"}, "c1", true)}, Reply{503, "busy"},
       "provider API error: HTTP 503 Service Unavailable: busy", 7, exhausted},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", kList, c.first);
    if (c.next) server.reply("POST", kContinue, *c.next);
    auto listing = list(testing::dropbox_client(server, sleeper), "");
    const std::string text = error_text(listing);
    // A trailing "..." makes the expected text a prefix: rfind at position 0 is zero only when the
    // text starts with it.
    if (c.text.ends_with("...")) {
      EXPECT_EQ(text.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
    EXPECT_EQ(server.request_count(), c.requests) << c.name;
    EXPECT_EQ(sleeper.waits(), c.waits) << c.name;
  }
}

TEST(DropboxListing, a_recursive_listing_returns_folders_as_well_as_files) {
  FakeServer server;
  RecordingSleeper sleeper;
  // One folder and a file under it, returned together in a single page of a recursive listing.
  server.reply("POST", kList,
               Reply{200, R"({"entries":[{".tag":"folder","name":"A","path_display":"/A"},)"
                          R"({".tag":"file","name":"f","path_display":"/A/f","size":3,)"
                          R"("content_hash":"h","server_modified":"2024-05-06T07:08:09Z"}],)"
                          R"("cursor":"c","has_more":false})"});
  auto listing = list(testing::dropbox_client(server, sleeper), "", true);
  ASSERT_TRUE(listing) << error_text(listing);
  // The folder carries no size, hash or time; the file's content_hash and server_modified come
  // through as content_hash and modified, and neither has an id since the page gives none.
  EXPECT_EQ(to_json_text(to_json(*listing)),
            R"([{"path":"/A","id":null,"name":"A","kind":"folder","size":null,)"
            R"("content_hash":null,"modified":null},)"
            R"({"path":"/A/f","id":null,"name":"f","kind":"file","size":3,)"
            R"("content_hash":"h","modified":"2024-05-06T07:08:09Z"}])");
}

// One entry as the service sends it: path_display keeps the right case only in its last
// component, path_lower is the whole path lower-cased ("Metadata" of /files/list_folder:
// "at least the last path component will have the correct casing").
Json dropbox_entry(const std::string& tag, const std::string& display) {
  // Each byte goes to tolower through unsigned char, so it is always in the range tolower accepts;
  // the name is the text after the last slash.
  std::string lower = display;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Json entry{{".tag", tag},
             {"name", display.substr(display.rfind('/') + 1)},
             {"path_display", display},
             {"path_lower", lower}};
  // Only files carry a size; folder and deleted entries have none.
  if (tag == "file") entry["size"] = 1;
  return entry;
}

// Like dropbox_page, but for entries already built, such as those of dropbox_entry.
std::string dropbox_entries_page(const std::vector<Json>& entries, const std::string& cursor,
                                 bool has_more) {
  return to_json_text(Json{{"entries", Json(entries)}, {"cursor", cursor}, {"has_more", has_more}});
}

TEST(DropboxListing, deleted_entries_are_left_out) {
  // list_folder/continue reports files removed while the listing pages as DeletedMetadata:
  // ".tag" "deleted", a name and paths, nothing else.
  FakeServer server;
  RecordingSleeper sleeper;
  server.reply("POST", kList,
               Reply{200, dropbox_entries_page({dropbox_entry("file", "/X/a.bin")}, "c1", true)});
  // The deleted entries name paths no page ever listed; neither shows in the result, and the file
  // between them does.
  server.reply("POST", kContinue,
               Reply{200, dropbox_entries_page({dropbox_entry("deleted", "/X/gone.bin"),
                                                dropbox_entry("file", "/X/b.bin"),
                                                dropbox_entry("deleted", "/X/never.bin")},
                                               "c2", false)});
  auto listing = list(testing::dropbox_client(server, sleeper), "/X", true);
  ASSERT_TRUE(listing) << error_text(listing);
  EXPECT_EQ(paths(listing), (std::vector<std::string>{"/X/a.bin", "/X/b.bin"}));
}

// ListFolderArg.include_non_downloadable_files: "If true, include files that are not
// downloadable, i.e. Google Docs" (default true); such a file's metadata says
// "is_downloadable": false, and a download of it fails with "unsupported_file". The fake
// lists one unless asked not to, and its next page marks another file so, as any answer may.
TEST(DropboxListing, files_that_cannot_be_downloaded_are_neither_asked_for_nor_listed) {
  FakeServer server;
  RecordingSleeper sleeper;
  // The fake honours the request's include_non_downloadable_files, reading it as true when absent,
  // and lists the sheet only then. a.txt says is_downloadable true and b.jpg says nothing; both
  // are kept.
  server.handle("POST", kList, [](const httplib::Request& req, httplib::Response& res) {
    std::vector<Json> entries = {dropbox_entry("file", "/P/a.txt"),
                                 dropbox_entry("file", "/P/b.jpg")};
    entries[0]["is_downloadable"] = true;
    if (Json::parse(req.body).value("include_non_downloadable_files", true)) {
      Json sheet = dropbox_entry("file", "/P/Budget.gsheet");
      sheet["is_downloadable"] = false;
      sheet["export_info"] = {{"export_as", "xlsx"}};
      entries.push_back(sheet);
    }
    res.set_content(dropbox_entries_page(entries, "c1", true), "application/json");
  });
  // The continuation marks Notes.gdoc not downloadable whatever the flag was, so the client has to
  // drop it from the page itself.
  Json notes = dropbox_entry("file", "/P/Notes.gdoc");
  notes["is_downloadable"] = false;
  server.reply(
      "POST", kContinue,
      Reply{200, dropbox_entries_page({notes, dropbox_entry("file", "/P/c.txt")}, "c2", false)});
  auto listing = list(testing::dropbox_client(server, sleeper), "/P", true);
  ASSERT_TRUE(listing) << error_text(listing);
  EXPECT_EQ(paths(listing), (std::vector<std::string>{"/P/a.txt", "/P/b.jpg", "/P/c.txt"}));
  // The first request asked for no non-downloadable files.
  EXPECT_EQ(Json::parse(server.requests().at(0).body)["include_non_downloadable_files"], false);
}

// list_folder: "iterate through each entry in order": a FileMetadata replaces what is at its
// path "and remove[s] all its children"; a FolderMetadata replaces it "but leave[s] the
// children as they are"; a DeletedMetadata removes what is at its path "and all its
// children", and "if there's nothing at the given path, ignore[s] this entry". Paths are
// matched as path_lower spells them.
TEST(DropboxListing, applies_the_entries_of_its_pages_in_order_as_the_service_documents) {
  const auto file = [](const std::string& path, std::uint64_t size = 1) {
    Json entry = dropbox_entry("file", path);
    entry["size"] = size;
    return entry;
  };
  const auto folder = [](const std::string& path) { return dropbox_entry("folder", path); };
  const auto deleted = [](const std::string& path) { return dropbox_entry("deleted", path); };
  struct Case {
    const char* what;
    std::vector<std::vector<Json>> pages;
    std::vector<std::string> listed;  // "path=size" for files, "path/" for folders
  };
  // A later entry for a path replaces the earlier and takes its own place in order, so b comes
  // before a. A deleted "/P/old" removes "/P/Old" and the four entries below it, matched in lower
  // case. "/P/Xin" survives the file that replaces folder "/P/X", since only paths below "/P/X/"
  // go. A folder replacing a folder respells what lies below it, so "/P/x/in" becomes "/P/X/in".
  const Case cases[] = {
      {"a later entry of a path replaces the earlier one",
       {{file("/P/a.txt", 1000), file("/P/b.txt")}, {file("/P/a.txt", 2000)}},
       {"/P/b.txt=1", "/P/a.txt=2000"}},
      {"paths match as path_lower spells them",
       {{file("/P/Readme.md", 3)}, {file("/P/README.md", 4)}},
       {"/P/README.md=4"}},
      {"a deleted entry removes its path and all below it",
       {{folder("/P/Old"), file("/P/Old/x"), folder("/P/Old/Deep"), file("/P/Old/Deep/y"),
         file("/P/keep"), file("/P/gone.txt")},
        {deleted("/P/old"), deleted("/P/gone.txt")}},
       {"/P/keep=1"}},
      {"a deleted entry of a path never listed changes nothing",
       {{file("/P/a")}, {deleted("/P/never"), deleted("/P/a/b")}},
       {"/P/a=1"}},
      {"a file in a folder's place removes what was below the folder",
       {{folder("/P/X"), file("/P/X/in"), file("/P/Xin")}, {file("/P/X", 5)}},
       {"/P/Xin=1", "/P/X=5"}},
      {"a folder in a folder's place leaves what is below it",
       {{folder("/P/x"), file("/P/x/in")}, {folder("/P/X")}},
       {"/P/X/in=1", "/P/X/"}},
      {"a path deleted and listed again stands once, as listed last",
       {{file("/P/a", 5), file("/P/b")}, {deleted("/P/a")}, {file("/P/a", 7)}},
       {"/P/b=1", "/P/a=7"}},
      {"the listed folder deleted leaves nothing",
       {{file("/P/a"), folder("/P/s"), file("/P/s/b")}, {deleted("/P")}},
       {}},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    // Pages chain through cursors "c0", "c1" and so on; every page but the last says there is
    // more.
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      const bool more = i + 1 < c.pages.size();
      server.reply("POST", i == 0 ? kList : kContinue,
                   Reply{200, dropbox_entries_page(c.pages[i], "c" + std::to_string(i), more)});
    }
    auto listing = list(testing::dropbox_client(server, sleeper), "/P", true);
    ASSERT_TRUE(listing) << c.what << ": " << error_text(listing);
    std::vector<std::string> listed;
    for (const auto& e : *listing) {
      // Folders show as "path/" and files as "path=size"; the size is read for files only.
      listed.push_back(e.kind == EntryKind::Folder ? e.path + "/"
                                                   : e.path + "=" + std::to_string(*e.size));
    }
    EXPECT_EQ(listed, c.listed) << c.what;
  }
}

TEST(DropboxListing, names_each_folder_below_the_listed_one_with_one_spelling) {
  struct Case {
    const char* what;
    std::string root;
    std::vector<Json> entries;
    std::vector<std::string> paths;
  };
  // The listed folder keeps the spelling it was asked with, a slash added in front when it had
  // none. A folder below it takes the spelling of its own entry wherever that entry falls in the
  // page, or else the first spelling met, so "/a/DEEP/y" lists as "/A/Deep/y". An entry without
  // path_lower stays exactly as path_display spells it.
  const Case cases[] = {
      {"the listed folder is spelled as asked",
       "/Photos",
       {dropbox_entry("file", "/Photos/a.jpg"), dropbox_entry("folder", "/photos/Sub"),
        dropbox_entry("file", "/photos/Sub/b.jpg"), dropbox_entry("file", "/PHOTOS/c.jpg")},
       {"/Photos/a.jpg", "/Photos/Sub", "/Photos/Sub/b.jpg", "/Photos/c.jpg"}},
      {"asked in lower case",
       "photos",
       {dropbox_entry("file", "/Photos/a.jpg")},
       {"/photos/a.jpg"}},
      {"a folder's own entry names it, also when listed after its files",
       "/P",
       {dropbox_entry("file", "/p/SUB/x.jpg"), dropbox_entry("file", "/P/sub/y.jpg"),
        dropbox_entry("folder", "/p/Sub")},
       {"/P/Sub/x.jpg", "/P/Sub/y.jpg", "/P/Sub"}},
      {"without an entry of its own, the first spelling met names a folder",
       "",
       {dropbox_entry("file", "/A/Deep/x"), dropbox_entry("file", "/a/DEEP/y"),
        dropbox_entry("file", "/a/deep/z/w")},
       {"/A/Deep/x", "/A/Deep/y", "/A/Deep/z/w"}},
      {"an entry without path_lower keeps its path",
       "/P",
       {Json{{".tag", "file"}, {"name", "x"}, {"path_display", "/p/x"}}},
       {"/p/x"}},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", kList, Reply{200, dropbox_entries_page(c.entries, "c", false)});
    auto listing = list(testing::dropbox_client(server, sleeper), c.root, true);
    ASSERT_TRUE(listing) << c.what << ": " << error_text(listing);
    EXPECT_EQ(paths(listing), c.paths) << c.what;
  }
}

TEST(DropboxListing, a_cursor_answered_again_ends_the_listing) {
  struct Case {
    std::vector<std::string> cursors;  // of the continuations' answers, all with more to come
    std::size_t requests;
  };
  // Every continuation answers with more to come; a cursor equal to any already followed, not only
  // the last, ends the listing with an error, so "c2", "c3", "c2" fails on the fourth request.
  const Case cases[] = {{{"c1"}, 2}, {{"c2", "c1"}, 3}, {{"c2", "c3", "c2"}, 4}};
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", kList, Reply{200, dropbox_page({"a"}, "c1", true)});
    for (const auto& cursor : c.cursors) {
      server.reply("POST", kContinue, Reply{200, dropbox_page({"b"}, cursor, true)});
    }
    auto listing = list(testing::dropbox_client(server, sleeper), "");
    EXPECT_EQ(error_text(listing),
              "provider API error: list_folder/continue answered a cursor already followed")
        << c.requests;
    EXPECT_EQ(server.request_count(), c.requests);
  }
}

TEST(Listing, a_name_with_a_lone_utf16_surrogate_is_passed_over_and_the_rest_kept) {
  // Written by hand: no JSON writer makes a lone surrogate. Each name but "a" and the
  // valid pair (U+1F600) holds one; the array form of one record takes the tree path.
  const std::vector<std::string> names = {
      R"(a)",           R"(b\ud800)", R"(\udc00c)", R"(d\ud800\u0041)", R"(e\ud83d\ude00)",
      R"(\udbff\udbff)"};
  struct Case {
    std::string what;
    bool onedrive;
    bool array_form;
  };
  const Case cases[] = {
      {"dropbox, read directly", false, false},
      {"dropbox, read through the tree", false, true},
      {"graph, read directly", true, false},
      {"graph, read through the tree", true, true},
  };
  // Each name becomes one record in the page's own shape; the final record "z" is written either
  // as an object or in array form.
  for (const auto& c : cases) {
    std::string items;
    for (const auto& n : names) {
      if (!items.empty()) items += ",";
      items += c.onedrive ? R"({"name":")" + n + R"(","size":1,"file":{}})"
                          : R"({".tag":"file","name":")" + n + R"(","path_display":"/)" + n +
                                R"(","size":1})";
    }
    items += c.onedrive
                 ? (c.array_form ? R"(,["z",1,null,{}])" : R"(,{"name":"z","size":1,"file":{}})")
                 : (c.array_form ? R"(,["file","z","/z",1])"
                                 : R"(,{".tag":"file","name":"z","path_display":"/z","size":1})");
    const std::string page =
        c.onedrive ? R"({"value":[)" + items + "]}"
                   : R"({"entries":[)" + items + R"(],"cursor":"c","has_more":false})";
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply(c.onedrive ? "GET" : "POST", c.onedrive ? "/v1.0/me/drive/root/children" : kList,
                 Reply{200, page});
    ProviderClient client = c.onedrive ? ProviderClient(testing::onedrive_client(server, sleeper))
                                       : ProviderClient(testing::dropbox_client(server, sleeper));
    ::testing::internal::CaptureStderr();
    auto listing = list(client, "");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listing) << c.what << ": " << error_text(listing);
    // Only "a", the name with the valid pair, and the final "z" survive.
    EXPECT_EQ(paths(listing), (std::vector<std::string>{"/a", "/e\xF0\x9F\x98\x80", "/z"}))
        << c.what;
    const std::string tag = c.onedrive ? "[onedrive]" : "[dropbox]";
    const std::string line =
        " listing: skipped an entry whose name holds a lone UTF-16 surrogate: /";
    // Each lone surrogate shows as U+FFFD, one per byte of its three-byte form.
    const std::string lost = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    // One line per skipped entry in page order, tagged by client; "d" keeps the "A" after its lone
    // surrogate, and the name of two lone surrogates shows two replacements.
    EXPECT_EQ(logged, tag + line + "b" + lost + "\n" + tag + line + lost + "c\n" + tag + line +
                          "d" + lost + "A\n" + tag + line + lost + lost + "\n")
        << c.what;
  }
}

// The query of every children request: pages of at most 200 items with the fields named by
// $select.
constexpr const char* kSelect =
    "children?$top=200&$select=name,size,folder,file,lastModifiedDateTime,package,remoteItem";

// Builds a Graph children page with folders first, each with a folder facet, then files of size 1
// with a file facet; @odata.nextLink appears only when next is non-empty.
std::string graph_page(const std::vector<std::string>& files,
                       const std::vector<std::string>& folders, const std::string& next = "") {
  Json value = Json::array();
  for (const auto& f : folders) value.push_back({{"name", f}, {"folder", {{"childCount", 0}}}});
  for (const auto& f : files) value.push_back({{"name", f}, {"size", 1}, {"file", Json::object()}});
  Json page{{"value", value}};
  if (!next.empty()) page["@odata.nextLink"] = next;
  return to_json_text(page);
}

TEST(OneDriveListing, requests_the_children_address_of_the_working_path) {
  struct Case {
    std::string path;
    std::string target;   // as sent
    std::string decoded;  // as the fake matches it
    std::string child;    // the path of a child named "n"
  };
  const std::string sel = std::string(":/") + kSelect;
  // target is the address as sent, query included; the fake matches decoded, without it. A child's
  // path is the listed path with a leading slash, then "/" and the name, so "/Docs/" lists
  // "/Docs//n" and "/" lists "//n".
  const Case cases[] = {
      {"", std::string("/v1.0/me/drive/root/") + kSelect, "/v1.0/me/drive/root/children", "/n"},
      {"Docs", "/v1.0/me/drive/root:/Docs" + sel, "/v1.0/me/drive/root:/Docs:/children", "/Docs/n"},
      {"/Docs/", "/v1.0/me/drive/root:/Docs/" + sel, "/v1.0/me/drive/root:/Docs/:/children",
       "/Docs//n"},
      {"/", "/v1.0/me/drive/root:/" + sel, "/v1.0/me/drive/root:/:/children", "//n"},
      {"/My Docs/\xC3\xA9", "/v1.0/me/drive/root:/My%20Docs/%C3%A9" + sel,
       "/v1.0/me/drive/root:/My Docs/\xC3\xA9:/children", "/My Docs/\xC3\xA9/n"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("GET", c.decoded, Reply{200, graph_page({"n"}, {})});
    auto listing = list(testing::onedrive_client(server, sleeper), c.path);
    ASSERT_TRUE(listing) << c.path << ": " << error_text(listing);
    EXPECT_EQ(server.requests().at(0).path, c.target) << c.path;
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer graph-token") << c.path;
    EXPECT_EQ(paths(listing), std::vector<std::string>{c.child}) << c.path;
  }
}

TEST(OneDriveListing, follows_next_links_whole_and_retries_each_page_on_its_own) {
  FakeServer server;
  RecordingSleeper sleeper;
  // Next links are absolute, with the fake's origin and a query whose "%2C" must reach the server
  // unchanged.
  const std::string next2 = server.origin() + "/v1.0/pages/two?$skiptoken=a%2Cb";
  const std::string next3 = server.origin() + "/v1.0/pages/three?$skiptoken=c";
  server.reply("GET", "/v1.0/me/drive/root/children",
               Reply{200, graph_page({"a", "b"}, {}, next2)});
  // Page two fails twice with 503 before its 200; only that page is asked again, so five requests
  // in all: one, three, one.
  testing::serve_exact(server, "GET", "/v1.0/pages/two",
                       {Reply{503, ""}, Reply{503, ""}, Reply{200, graph_page({"c"}, {}, next3)}});
  server.reply("GET", "/v1.0/pages/three", Reply{200, graph_page({"d"}, {})});
  auto listing = list(testing::onedrive_client(server, sleeper), "");
  ASSERT_TRUE(listing) << error_text(listing);
  EXPECT_EQ(paths(listing), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].path, "/v1.0/pages/two?$skiptoken=a%2Cb");
  EXPECT_EQ(seen[4].path, "/v1.0/pages/three?$skiptoken=c");
  using namespace std::chrono_literals;
  // Only page two's retries wait, on the one- and two-second steps.
  EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

TEST(OneDriveListing, a_next_link_answered_again_ends_the_listing) {
  struct Case {
    const char* what;
    std::vector<std::string> links;  // the next link of each page after the first
    std::size_t requests;
  };
  // A page linking to itself fails at the second request; two pages linking to each other fail at
  // the third, when the first link comes round again.
  const Case cases[] = {{"a page linking to itself", {"/v1.0/p/1"}, 2},
                        {"two pages linking to each other", {"/v1.0/p/2", "/v1.0/p/1"}, 3}};
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("GET", "/v1.0/me/drive/root/children",
                 Reply{200, graph_page({"a"}, {}, server.origin() + "/v1.0/p/1")});
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      server.reply("GET", "/v1.0/p/" + std::to_string(i + 1),
                   Reply{200, graph_page({"b"}, {}, server.origin() + c.links[i])});
    }
    auto listing = list(testing::onedrive_client(server, sleeper), "");
    EXPECT_EQ(error_text(listing),
              "provider API error: children answered a next link already followed")
        << c.what;
    EXPECT_EQ(server.request_count(), c.requests) << c.what;
  }
}

TEST(OneDriveListing, lists_recursively_the_most_recently_found_folder_first) {
  FakeServer server;
  RecordingSleeper sleeper;
  // graph_page puts folders first, so the root page lists A, B, then f.
  server.reply("GET", "/v1.0/me/drive/root/children", Reply{200, graph_page({"f"}, {"A", "B"})});
  server.reply("GET", "/v1.0/me/drive/root:/B:/children", Reply{200, graph_page({}, {"C"})});
  server.reply("GET", "/v1.0/me/drive/root:/B/C:/children", Reply{200, graph_page({"g"}, {})});
  server.reply("GET", "/v1.0/me/drive/root:/A:/children", Reply{200, graph_page({"h"}, {})});
  auto listing = list(testing::onedrive_client(server, sleeper), "", true);
  ASSERT_TRUE(listing) << error_text(listing);
  // The root page in order, then B's subtree before A's: the folder found most recently is listed
  // next, so C inside B comes before A.
  EXPECT_EQ(paths(listing), (std::vector<std::string>{"/A", "/B", "/f", "/B/C", "/B/C/g", "/A/h"}));
  EXPECT_EQ(server.request_count(), 4u);
}

TEST(OneDriveListing, a_recursive_listing_of_empty_folders_costs_one_request_per_folder) {
  struct Case {
    std::vector<std::string> subfolders;
    std::size_t entries;
    std::size_t requests;
  };
  // An empty listed folder costs one request; one empty subfolder costs two and is itself the
  // single entry.
  const Case cases[] = {{{}, 0, 1}, {{"empty"}, 1, 2}};
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("GET", "/v1.0/me/drive/root:/X:/children",
                 Reply{200, graph_page({}, c.subfolders)});
    server.reply("GET", "/v1.0/me/drive/root:/X/empty:/children", Reply{200, graph_page({}, {})});
    auto listing = list(testing::onedrive_client(server, sleeper), "X", true);
    ASSERT_TRUE(listing) << error_text(listing);
    EXPECT_EQ(listing->size(), c.entries);
    EXPECT_EQ(server.request_count(), c.requests);
  }
}

// Graph's driveItem: "Folders have a folder facet. Files have a file facet." A package
// (OneNote notebook: "treated like files in some contexts and folders in others", not
// downloadable) has neither; an item with a remoteItem facet ("added to the user's OneDrive"
// from another drive) is reached only through that drive, whatever facets it shows here.
TEST(OneDriveListing, takes_only_the_folder_and_file_facets_for_entries) {
  FakeServer server;
  RecordingSleeper sleeper;
  // Only d, h, n, p and the array record come back. x's folder facet is null, bare and Notes have
  // neither facet, and Shared and Their.mov have a remoteItem, Shared despite its folder facet. A
  // null package or remoteItem counts as absent, as p shows; the folder keeps no size or time, and
  // h's quickXorHash becomes its content_hash.
  server.reply("GET", "/v1.0/me/drive/root/children",
               Reply{200, R"({"value":[)"
                          R"({"name":"d","size":9,"folder":{},"lastModifiedDateTime":"t"},)"
                          R"({"name":"h","size":4,"file":{"hashes":{"quickXorHash":"q=="}},)"
                          R"("lastModifiedDateTime":"2024-01-01T00:00:00Z"},)"
                          R"({"name":"n","size":5,"file":{}},)"
                          R"({"name":"x","size":6,"folder":null},)"
                          R"({"name":"bare","size":3},)"
                          R"({"name":"Notes","size":77,"package":{"type":"oneNote"},)"
                          R"("lastModifiedDateTime":"2024-01-01T00:00:00Z"},)"
                          R"({"name":"Shared","size":10,"folder":{"childCount":1},)"
                          R"("remoteItem":{"id":"R!1","folder":{"childCount":1},)"
                          R"("parentReference":{"driveId":"d2","driveType":"personal"}}},)"
                          R"({"name":"Their.mov","size":11,"remoteItem":{"id":"R!2","file":{},)"
                          R"("parentReference":{"driveId":"d2"}}},)"
                          R"({"name":"p","size":2,"file":{},"package":null,"remoteItem":null},)"
                          R"(["arr",7,null,{}])"
                          R"(]})"});
  // d is the only folder listed, so it is the only one recursed into.
  server.reply("GET", "/v1.0/me/drive/root:/d:/children", Reply{200, graph_page({}, {})});
  auto listing = list(testing::onedrive_client(server, sleeper), "", true);
  ASSERT_TRUE(listing) << error_text(listing);
  EXPECT_EQ(
      to_json_text(to_json(*listing)),
      R"([{"path":"/d","id":null,"name":"d","kind":"folder","size":null,"content_hash":null,"modified":null},)"
      R"({"path":"/h","id":null,"name":"h","kind":"file","size":4,"content_hash":"q==","modified":"2024-01-01T00:00:00Z"},)"
      R"({"path":"/n","id":null,"name":"n","kind":"file","size":5,"content_hash":null,"modified":null},)"
      R"({"path":"/p","id":null,"name":"p","kind":"file","size":2,"content_hash":null,"modified":null},)"
      R"({"path":"/arr","id":null,"name":"arr","kind":"file","size":7,"content_hash":null,"modified":null}])");
  // Only the listed folder and its own subfolder were asked for.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(OneDriveListing, fails_whole_with_the_graph_texts) {
  struct Case {
    const char* name;
    std::string second_page;  // "" when the first page fails
    Reply reply;
    std::string text;  // whole, or its start when ending in "..."
    std::size_t requests;
  };
  // A malformed page or a 404 fails on its one request; a 503 on the second page is asked six
  // times, seven requests in all; a next link to another host is refused before anything is sent
  // to it.
  const Case cases[] = {
      {"missing value", "", Reply{200, R"({"@odata.nextLink":null})"},
       "provider API error: malformed Graph response: missing field `value`...", 1},
      {"item without name", "", Reply{200, R"({"value":[{"size":1}]})"},
       "provider API error: malformed Graph response: missing field `name`...", 1},
      {"404", "", Reply{404, R"({"error":{"code":"itemNotFound"}})"},
       R"(provider API error: HTTP 404 Not Found: {"error":{"code":"itemNotFound"}})", 1},
      {"503 on the second page after its retries", "/v1.0/p2", Reply{503, "busy"},
       "provider API error: HTTP 503 Service Unavailable: busy", 7},
      {"next link to another host", "http://elsewhere.invalid/v1.0/p2", Reply{200, "{}"},
       "provider API error: refusing to send the access token outside the Graph endpoint: "
       "http://elsewhere.invalid/v1.0/p2",
       1},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    if (c.second_page.empty()) {
      server.reply("GET", "/v1.0/me/drive/root/children", c.reply);
    } else {
      // A relative second page gets the fake's origin, making a next link the client follows; an
      // absolute one to another host is used as written.
      const std::string next =
          c.second_page.front() == '/' ? server.origin() + c.second_page : c.second_page;
      server.reply("GET", "/v1.0/me/drive/root/children", Reply{200, graph_page({"a"}, {}, next)});
      server.reply("GET", c.second_page, c.reply);
    }
    auto listing = list(testing::onedrive_client(server, sleeper), "");
    const std::string text = error_text(listing);
    if (c.text.ends_with("...")) {
      EXPECT_EQ(text.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
    EXPECT_EQ(server.request_count(), c.requests) << c.name;
  }
}

// No file system takes a name piece over 255 bytes: such a piece is cut where the page is
// read, and the entry marked, whatever the service sends.
TEST(Listing, a_name_piece_longer_than_a_file_system_takes_is_cut_and_marked) {
  // Each name piece here is 304 bytes; the cut keeps 252 bytes and adds a three-byte ellipsis, 255
  // in all.
  const std::string long_name = std::string(300, 'n') + ".bin";
  const std::string cut = std::string(252, 'n') + "\xE2\x80\xA6";
  struct Case {
    std::string what;
    bool onedrive;
    std::string page;
    std::vector<std::string> listed;  // path, then "!" when marked
    std::size_t requests;
  };
  // The file and the folder named long_name + "d" both cut to the same text; the Dropbox file
  // inside the cut folder is listed under the cut spelling and marked too.
  const Case cases[] = {
      {"dropbox",
       false,
       dropbox_entries_page({dropbox_entry("file", "/P/" + long_name),
                             dropbox_entry("folder", "/P/" + long_name + "d"),
                             dropbox_entry("file", "/P/" + long_name + "d/in.bin"),
                             dropbox_entry("file", "/P/ok.bin")},
                            "c", false),
       {"/P/" + cut + "!", "/P/" + cut + "!", "/P/" + cut + "/in.bin!", "/P/ok.bin"},
       1},
      {"graph",
       true,
       R"({"value":[{"name":")" + long_name + R"(","size":1,"file":{}},{"name":")" + long_name +
           R"(d","folder":{}},{"name":"ok.bin","size":1,"file":{}}]})",
       {"/P/" + cut + "!", "/P/" + cut + "!", "/P/ok.bin"},
       1},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply(c.onedrive ? "GET" : "POST",
                 c.onedrive ? "/v1.0/me/drive/root:/P:/children" : kList, Reply{200, c.page});
    auto listing = c.onedrive ? list(testing::onedrive_client(server, sleeper), "/P", true)
                              : list(testing::dropbox_client(server, sleeper), "/P", true);
    ASSERT_TRUE(listing) << c.what << ": " << error_text(listing);
    std::vector<std::string> listed;
    for (const auto& e : *listing) {
      // A cut name is both the entry's name and the last piece of its path.
      EXPECT_EQ(e.path.substr(e.path.rfind('/') + 1), e.name) << c.what;
      listed.push_back(e.path + (e.name_cut ? "!" : ""));
    }
    EXPECT_EQ(listed, c.listed) << c.what;
    EXPECT_EQ(server.request_count(), c.requests) << c.what << ": a cut folder is not listed";
  }
}

TEST(ListingPages, a_page_nested_past_512_levels_fails_as_malformed_and_one_of_512_is_read) {
  // One file entry with a member more, nested so that the page is `depth` levels deep (the
  // entry itself is the third level); and an entry buried in arrays, as deep.
  const auto with_member = [](bool onedrive, std::size_t depth) {
    // The page object, its array and the entry make three levels, so depth - 3 nested arrays bring
    // the whole to depth: 512 gives 509 arrays.
    const std::string deep = std::string(depth - 3, '[') + std::string(depth - 3, ']');
    return onedrive ? R"({"value":[{"name":"a","size":1,"file":{},"x":)" + deep + "}]}"
                    : R"({"entries":[{".tag":"file","name":"a","path_display":"/a","x":)" + deep +
                          R"(}],"cursor":"c","has_more":false})";
  };
  const auto buried = [](bool onedrive, std::size_t depth) {
    const std::string entry = onedrive ? R"({"name":"a","size":1,"file":{}})"
                                       : R"({".tag":"file","name":"a","path_display":"/a"})";
    // Here the entry sits inside the arrays, at the deepest level.
    const std::string deep = std::string(depth - 3, '[') + entry + std::string(depth - 3, ']');
    return onedrive ? R"({"value":[)" + deep + "]}"
                    : R"({"entries":[)" + deep + R"(],"cursor":"c","has_more":false})";
  };
  const struct {
    const char* name;
    bool onedrive;
    std::string page;
    std::string text;  // the error's display text; empty: the file is listed
  } cases[] = {
      {"Dropbox, 512 levels", false, with_member(false, 512), ""},
      {"Dropbox, 513 levels", false, with_member(false, 513),
       "provider API error: malformed list_folder response: JSON nested too deeply"},
      {"Dropbox, a million levels", false, with_member(false, 1000000),
       "provider API error: malformed list_folder response: JSON nested too deeply"},
      {"Dropbox, an entry a million levels down", false, buried(false, 1000000),
       "provider API error: malformed list_folder response: JSON nested too deeply"},
      {"Graph, 512 levels", true, with_member(true, 512), ""},
      {"Graph, 513 levels", true, with_member(true, 513),
       "provider API error: malformed Graph response: JSON nested too deeply"},
      {"Graph, a million levels", true, with_member(true, 1000000),
       "provider API error: malformed Graph response: JSON nested too deeply"},
      {"Graph, an entry a million levels down", true, buried(true, 1000000),
       "provider API error: malformed Graph response: JSON nested too deeply"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply(c.onedrive ? "GET" : "POST", c.onedrive ? "/v1.0/me/drive/root/children" : kList,
                 Reply{200, c.page});
    auto listing = c.onedrive ? list(testing::onedrive_client(server, sleeper), "")
                              : list(testing::dropbox_client(server, sleeper), "");
    if (c.text.empty()) {
      EXPECT_EQ(paths(listing), std::vector<std::string>{"/a"})
          << c.name << ": " << error_text(listing);
    } else {
      EXPECT_EQ(error_text(listing), c.text) << c.name;
    }
    // A malformed page is not asked again.
    EXPECT_EQ(server.request_count(), 1u) << c.name;
  }
}

// Pages as the services send them, with the members we do not read; the direct reader
// must take them, and give what the tree gives.
template <class Page, class Convert>
void expect_direct_as_tree(const std::string& text, Convert convert) {
  Page direct;
  // The direct reader fills a Page straight from the text; the tree path parses to Json first and
  // decodes that.
  ASSERT_TRUE(json_direct::read_document(text, direct)) << text;
  auto parsed = parse_json_strict(text);
  ASSERT_TRUE(parsed);
  Page tree;
  DecodeError error;
  ASSERT_TRUE(decode(*parsed, tree, error)) << error.located();
  EXPECT_EQ(convert(direct), convert(tree));
}

TEST(ListingPages, full_service_shapes_are_read_directly_as_the_tree_reads_them) {
  const std::string dropbox = R"({"entries":[
    {".tag":"file","name":"a b.jpg","path_lower":"/p/a b.jpg","path_display":"/P/a b.jpg",
     "id":"id:x","client_modified":"2024-03-01T10:00:00Z","server_modified":"2024-03-01T10:00:01Z",
     "rev":"015f","size":1048576,"is_downloadable":true,"content_hash":"abc",
     "sharing_info":{"read_only":false,"parent_shared_folder_id":"84528192421"},
     "property_groups":[{"template_id":"ptid:1","fields":[{"name":"k","value":"v"}]}],
     "has_explicit_shared_members":false,"file_lock_info":{"is_lockholder":true}},
    {".tag":"folder","name":"Sub","path_lower":"/p/sub","path_display":"/P/Sub","id":"id:y"},
    {".tag":"deleted","name":"gone","path_display":null}],
    "cursor":"ZtkX9_EHj3x7PMkVuFIhwKYXEpwpLwyxp9vMKomUhllil9q7eWiAu","has_more":true})";
  expect_direct_as_tree<dropbox::ListFolderResp>(dropbox, [](dropbox::ListFolderResp page) {
    std::vector<RemoteEntry> out;
    for (auto& m : page.entries) out.push_back(dropbox::strip_folder_metadata(std::move(m)));
    // The cursor and has_more go into a trailing entry so the one comparison covers them too.
    out.push_back(RemoteEntry{page.cursor, {}, page.has_more ? "more" : "", EntryKind::File});
    return out;
  });

  const std::string graph = R"({"@odata.context":"https://graph/$metadata#items","value":[
    {"id":"01A","name":"Sub","size":120,"folder":{"childCount":3,"view":{"viewType":"thumbnails"}},
     "parentReference":{"driveId":"d","path":"/drive/root:"},"lastModifiedDateTime":"2024-03-01T10:00:01Z"},
    {"@microsoft.graph.downloadUrl":"https://x/y","name":"c.mov","size":5,
     "file":{"mimeType":"video/quicktime","hashes":{"quickXorHash":"AAA=","sha256Hash":"00"}},
     "createdBy":{"user":{"displayName":"A"}},"lastModifiedDateTime":null},
    {"name":"bare"}],
    "@odata.nextLink":"https://graph.microsoft.com/v1.0/me/drive/root/children?$skiptoken=X"})";
  expect_direct_as_tree<onedrive::ChildrenResp>(graph, [](onedrive::ChildrenResp page) {
    std::vector<RemoteEntry> out;
    for (auto& item : page.value) {
      // Items the listing passes over are passed over on both sides before comparing.
      if (!onedrive::is_listed_item(item)) continue;
      out.push_back(onedrive::entry_from_drive_item(std::move(item), "/P"));
    }
    out.push_back(RemoteEntry{page.next_link.value_or(""), {}, "", EntryKind::File});
    return out;
  });
}

TEST(ListingAnswer, is_written_entry_by_entry_as_the_whole_tree_would_be) {
  // A quote in the path and a byte that is not valid UTF-8 in the name test escaping; the folder
  // has an id and no size, hash or time.
  RemoteEntry file{"/a\"b", std::nullopt, "bad \xFF utf-8 \xC3\xA9", EntryKind::File,
                   5,       "h",          "2024-01-01T00:00:00Z"};
  RemoteEntry folder{"/d",         "id-1",       "d",         EntryKind::Folder,
                     std::nullopt, std::nullopt, std::nullopt};
  const std::vector<std::vector<RemoteEntry>> cases = {{}, {file}, {file, folder, file}};
  for (const auto& entries : cases) {
    // The empty list, one entry, and the file repeated around the folder must each match the
    // whole-tree writer byte for byte.
    EXPECT_EQ(entries_json_text(entries), to_json_text(to_json(entries))) << entries.size();
  }
}

}  // namespace
}  // namespace quarlane::remote
