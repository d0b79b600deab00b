/*
 * Tests the load_watch_dirs and save_watch_dirs core calls, which keep a JSON watch list in
 * watch_dirs.json under the app data folder. The fixture builds an app whose file replacement goes
 * through a ReplaceFaults seam, so a test can fail, or hold, the Create or Rename step of a save.
 * CoreCalls sends calls by name, either waiting or started and awaited by id, and returns an
 * Answer with ok, text and rejection. Together the tests check the written form, reader errors
 * with positions, the depth limit, concurrent and failing saves, and system error texts.
 */
#include "watches/watch_dirs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "base/json_value_reader.h"
#include "commands/core_calls.h"
#include "platform/replace_fault.h"
#include "support/gate.h"
#include "support/sandbox.h"

namespace quarlane::watches {
namespace {

namespace fs = std::filesystem;

// Members are initialized in declaration order: data and file are derived from sandbox, and core
// is built last by app_with_faults, which reads events, data and faults, all declared above it.
struct WatchDirsTest : ::testing::Test {
  testing::EventRecorder events;
  testing::Sandbox sandbox;
  fs::path data = sandbox / "config/quarlane";
  fs::path file = data / "watch_dirs.json";
  testing::ReplaceFaults faults;
  testing::CoreCalls core{app_with_faults()};

  platform::AppHandle app_with_faults() {
    auto app = testing::test_app(events, data);
    app.replace_fault = faults.seam();
    return app;
  }

  testing::Answer load() { return core.call("load_watch_dirs", Json::object()); }
  testing::Answer save(Json dirs) {
    return core.call("save_watch_dirs", {{"dirs", std::move(dirs)}});
  }
  // Writes raw bytes past save, so the reader can be fed content save would never produce.
  void write_file(const std::string& bytes) {
    fs::create_directories(data);
    sandbox.write("config/quarlane/watch_dirs.json", bytes);
  }
};

// A first load answers "[]" without creating even the config folder.
TEST_F(WatchDirsTest, a_first_run_loads_an_empty_array_and_creates_nothing) {
  const auto answer = load();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "[]");
  EXPECT_FALSE(fs::exists(sandbox / "config"));
}

TEST_F(WatchDirsTest, saves_write_the_pretty_sorted_form_and_load_it_back) {
  const Json watch =
      Json::parse(R"({"id":"w1","provider":"dropbox","remotePath":"/Shoot","remoteName":"Shoot",)"
                  R"("dest":"/home/u/Shoot","mode":"manual","subfolders":true,"archive":false})");
  const struct {
    Json value;
    std::string file;
  } cases[] = {
      {Json::array(), "[]"},
      {Json::parse(R"([{"id":"w1","dest":"/d"}])"),
       "[\n  {\n    \"dest\": \"/d\",\n    \"id\": \"w1\"\n  }\n]"},
      {Json::array({watch}),
       "[\n  {\n    \"archive\": false,\n    \"dest\": \"/home/u/Shoot\",\n    \"id\": \"w1\",\n"
       "    \"mode\": \"manual\",\n    \"provider\": \"dropbox\",\n    \"remoteName\": \"Shoot\",\n"
       "    \"remotePath\": \"/Shoot\",\n    \"subfolders\": true\n  }\n]"},
      {Json("just text \"quoted\"\n\x01 \xC3\xA9"),
       "\"just text \\\"quoted\\\"\\n\\u0001 \xC3\xA9\""},
      {Json::parse(R"({"b":{},"B":[],"a":[1,-2,null]})"),
       "{\n  \"B\": [],\n  \"a\": [\n    1,\n    -2,\n    null\n  ],\n  \"b\": {}\n}"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(save(c.value).text, "null") << c.value;
    EXPECT_EQ(testing::Sandbox::read(file), c.file) << c.value;
    const auto loaded = load();
    EXPECT_TRUE(loaded.ok) << loaded.text;
    EXPECT_EQ(loaded.text, c.value.dump()) << c.value;
  }
  // Exactly one entry, the list file, remains in the data folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST_F(WatchDirsTest, a_file_that_is_not_one_json_value_is_rejected_with_line_and_column) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"[] []", "trailing characters at line 1 column 4"},
      {"[]\n\n x", "trailing characters at line 3 column 2"},
      {std::string("[]\0 junk", 8), "trailing characters at line 1 column 3"},
      {std::string("[\"a\0\"]", 6),
       "control character (\\u0000-\\u001F) found while parsing a string "
       "at line 1 column 4"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\q")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u12G4")", "invalid escape at line 1 column 12"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\u00)", "EOF while parsing a string at line 1 column 11"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\ud800\)", "EOF while parsing a string at line 1 column 8"},
      {std::string(129, '[') + std::string(129, ']'),
       "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    write_file(c.bytes);
    EXPECT_EQ(load().rejection(), c.text) << c.bytes;
  }
}

// A repeated key keeps its last value. A surrogate pair escape decodes to one 4-byte UTF-8
// character, -0 dumps as 0, and 18446744073709551615, the largest 64-bit unsigned value, is kept
// exactly.
TEST_F(WatchDirsTest, the_reader_keeps_the_last_of_repeated_keys_and_allows_128_levels) {
  const auto read = [](std::string_view text) { return read_json_value(text, kWatchDirsMaxDepth); };
  EXPECT_EQ(read(" {\"a\":1,\"a\":[true,false]}\r\n")->dump(), R"({"a":[true,false]})");
  EXPECT_EQ(read("[\"\\ud83d\\ude00\", -0, 1.5, 18446744073709551615, -3]")->dump(),
            "[\"\xF0\x9F\x98\x80\",0,1.5,18446744073709551615,-3]");
  EXPECT_TRUE(read(std::string(128, '[') + std::string(128, ']')));
}

// What the page may send is bounded only by the 512 levels of any call; the list is read back
// at most 128 deep, so a deeper value is refused before anything is written, and the list
// saved before stays readable.
TEST_F(WatchDirsTest, a_value_the_reader_would_refuse_is_not_saved) {
  // Starts from one empty array and wraps it depth-1 times, so nested(3) is [[[]]] and has depth
  // 3.
  const auto nested = [](std::size_t depth) {
    Json value = Json::array();
    for (std::size_t i = 1; i < depth; ++i) value = Json::array({std::move(value)});
    return value;
  };
  // A list saved beforehand shows that a refused save leaves its bytes untouched.
  const Json kept = Json::array({{{"id", "kept"}}});
  ASSERT_EQ(save(kept).text, "null");
  const std::string kept_bytes = testing::Sandbox::read(file);
  const struct {
    std::size_t depth;
    std::string rejection;  // empty: saved and loaded back
  } cases[] = {
      {128, ""},
      {129,
       "cannot save a watch list that would not load back: recursion limit exceeded at line 129 "
       "column 257"},
      {511,
       "cannot save a watch list that would not load back: recursion limit exceeded at line 129 "
       "column 257"},
  };
  for (const auto& c : cases) {
    const Json value = nested(c.depth);
    const auto answer = save(value);
    if (c.rejection.empty()) {
      ASSERT_EQ(answer.text, "null") << c.depth;
      EXPECT_EQ(load().text, value.dump()) << c.depth;
      // Restores the kept list so the next case compares against kept_bytes.
      ASSERT_EQ(save(kept).text, "null");
      continue;
    }
    EXPECT_EQ(answer.rejection(), c.rejection) << c.depth;
    EXPECT_EQ(testing::Sandbox::read(file), kept_bytes) << c.depth << ": nothing is written";
    EXPECT_EQ(load().text, kept.dump()) << c.depth;
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1)
        << c.depth << ": no temporary file is left behind";
  }
}

// Twenty saves run at once; each answers "null", and the file then holds one whole one-item list
// with no temporary file beside it.
TEST_F(WatchDirsTest, overlapping_saves_leave_one_whole_value) {
  std::vector<int> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(core.start("save_watch_dirs", {{"dirs", Json::array({{{"id", i}}})}}));
  }
  for (const int id : ids) EXPECT_EQ(core.wait(id).text, "null");
  const auto loaded = Json::parse(load().text);
  ASSERT_TRUE(loaded.is_array() && loaded.size() == 1) << loaded;
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

// The rejection is the system message with its errno, e.g. EACCES at Create gives "Permission
// denied (os error 13)".
TEST_F(WatchDirsTest, a_failed_save_keeps_the_old_file_and_leaves_no_temporary_file) {
  const struct {
    platform::ReplaceStep step;
    int error;
    const char* text;
  } cases[] = {
      {platform::ReplaceStep::Create, EACCES, "Permission denied (os error 13)"},
      {platform::ReplaceStep::Rename, ENOSPC, "No space left on device (os error 28)"},
  };
  const std::string old_bytes = "[\n  {\n    \"id\": \"kept\"\n  }\n]";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(old_bytes);
    testing::ReplaceFaultScope fault(faults, testing::fail_at(c.step, file, c.error));
    EXPECT_EQ(save(Json::parse(R"([{"id":"new"}])")).rejection(), c.text);
    EXPECT_EQ(testing::Sandbox::read(file), old_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
  }
}

TEST_F(WatchDirsTest, of_two_overlapping_saves_the_newer_list_ends_on_disk) {
  // The older save is held after writing its temporary file, until the newer one has landed.
  testing::Gate older_written;
  std::atomic<int> saves{0};
  // Only the first Rename of the list file, the older save's, passes the gate, where it is held;
  // an empty error_code lets every step itself succeed.
  testing::ReplaceFaultScope fault(faults, [&](platform::ReplaceStep step, const fs::path& target) {
    if (step == platform::ReplaceStep::Rename && target == file && saves++ == 0)
      older_written.pass();
    return std::error_code();
  });
  const int older = core.start("save_watch_dirs", {{"dirs", Json::parse(R"([{"id":"older"}])")}});
  ASSERT_TRUE(older_written.wait_for_arrivals(1));
  EXPECT_EQ(save(Json::parse(R"([{"id":"newer"}])")).text, "null");
  older_written.open();
  EXPECT_EQ(core.wait(older).text, "null");
  // The newer list remains even though the older save's rename resumed after it.
  EXPECT_EQ(load().text, R"([{"id":"newer"}])");
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

TEST_F(WatchDirsTest, failures_reject_with_the_system_text_or_unknown_path) {
  // A plain file named "config" where the folder belongs makes both calls fail with the ENOTDIR
  // text; a folder at the file's own path makes load fail with EISDIR.
  sandbox.write("config", "a file where the folder should be");
  EXPECT_EQ(save(Json::array()).rejection(), "Not a directory (os error 20)");
  EXPECT_EQ(load().rejection(), "Not a directory (os error 20)");
  fs::remove(sandbox / "config");
  fs::create_directories(file);  // a folder in place of the file
  EXPECT_EQ(load().rejection(), "Is a directory (os error 21)");

  // When the app data folder cannot be found, both calls reject with that lookup's own text.
  platform::AppHandle no_data = testing::test_app(events);
  no_data.app_data_dir = [] {
    return Result<fs::path, std::string>(fail(std::string("unknown path")));
  };
  testing::CoreCalls without_folder(no_data);
  EXPECT_EQ(without_folder.call("load_watch_dirs", Json::object()).rejection(), "unknown path");
  EXPECT_EQ(without_folder.call("save_watch_dirs", {{"dirs", Json::array()}}).rejection(),
            "unknown path");
}

}  // namespace
}  // namespace quarlane::watches
