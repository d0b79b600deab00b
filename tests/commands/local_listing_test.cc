/*
 * Tests the list_local command end to end through a CoreCalls harness on a fresh sandbox folder,
 * and tests unicode_lower directly. The listing tests check several things: folders come before
 * everything else; other entries sort by their lower-cased form; names that lower alike keep the
 * order the directory iterator gave. They also cover hiding partial downloads, the exact JSON
 * layout and timestamps of each entry, and the texts for missing, unreadable, non-folder and
 * NUL-bearing paths. Each test builds its files first and then makes one call, so the listing sees
 * a finished folder.
 */
#include "commands/local_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "commands/core_calls.h"
#include "commands/unicode_lower.h"
#include "support/sandbox.h"

namespace quarlane::commands {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order, so events exists before core is created from
// test_app(events), and each test gets its own empty sandbox.
struct LocalListingTest : ::testing::Test {
  testing::EventRecorder events;
  testing::Sandbox sandbox;
  testing::CoreCalls core{testing::test_app(events)};

  // Sends only the path argument and returns the raw Answer, so tests can check rejection texts as
  // well as results.
  testing::Answer list(const std::string& path) {
    return core.call("list_local", {{"path", path}});
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void
  // functions. On success it keeps only each entry's name, in the order the command wrote them.
  std::vector<std::string> names(const std::string& path) {
    const auto answer = list(path);
    EXPECT_TRUE(answer.ok) << answer.text;
    std::vector<std::string> out;
    for (const auto& entry : Json::parse(answer.text))
      out.push_back(entry["name"].get<std::string>());
    return out;
  }

  // Sets the access time and the modification time (times[0] and times[1]) to the same instant.
  // AT_SYMLINK_NOFOLLOW changes a symbolic link itself, not its target, so a link can be given a
  // time different from the folder it points to.
  void set_mtime(const fs::path& file, time_t sec, long nsec) {
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
  }
};

// The cases cover an ordinary ASCII mix, precomposed capitals, a capital that lowers to two code
// points, and sigma, whose form depends on whether a letter follows it in the same word. They also
// cover a sign that maps to plain k, a four-byte character outside the basic plane, and an
// ill-formed byte that must not pass through unchanged.
TEST(UnicodeLowerTest, lower_cases_by_the_full_default_mapping) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ABC xyz_09", "abc xyz_09"},
      {"\xC3\x84pfel", "\xC3\xA4pfel"},  // Äpfel
      {"\xC3\x89"
       "clair",
       "\xC3\xA9"
       "clair"},                                                   // Éclair
      {"\xC4\xB0", "i\xCC\x87"},                                   // İ becomes two characters
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},    // ΣΑΣ: final sigma at the end
      {"\xCE\xA3", "\xCF\x83"},                                    // Σ alone is not final
      {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},                  // final before punctuation
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},  // not final inside a word
      {"\xE2\x84\xAA", "k"},                                       // KELVIN SIGN
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                    // DESERET CAPITAL LONG I
      {"a\xFF", "a\xEF\xBF\xBD"},                                  // ill-formed byte
  };
  // The input bytes are printed on failure so a failing case can be told apart from the rest.
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

// Traced order: the folders A and z-folder come first. Then _x comes before a.txt because 0x5F <
// 0x61. C.txt follows b.txt because its lowered form c.txt is compared, not the byte C. The folder
// link link-to-A sorts among the files, and Zebra compares as zebra. The accented names come last,
// because their lowered forms begin with bytes above 0x7F.
TEST_F(LocalListingTest, folders_come_first_then_names_by_their_unicode_lower_case_form) {
  for (const std::string name : {"b.txt", "a.txt", "C.txt", "_x", "Zebra", "\xC3\x84pfel",
                                 "\xC3\x89"
                                 "clair",
                                 "\xC3\xA9"
                                 "a"}) {
    sandbox.write(name, "1");
  }
  fs::create_directory(sandbox / "A");
  fs::create_directory(sandbox / "z-folder");
  fs::create_directory_symlink(sandbox / "A", sandbox / "link-to-A");
  const std::vector<std::string> expected = {"A",
                                             "z-folder",
                                             "_x",
                                             "a.txt",
                                             "b.txt",
                                             "C.txt",
                                             "link-to-A",
                                             "Zebra",
                                             "\xC3\x84pfel",
                                             "\xC3\xA9"
                                             "a",
                                             "\xC3\x89"
                                             "clair"};
  EXPECT_EQ(names(sandbox.path().string()), expected);
}

// a.txt and A.txt lower to the same form, so the expected list is simply what directory_iterator
// yields. The sort must therefore be stable and must not fall back on bytes to break the tie.
TEST_F(LocalListingTest, names_equal_in_lower_case_keep_the_order_the_system_gave) {
  sandbox.write("a.txt", "1");
  sandbox.write("A.txt", "1");
  std::vector<std::string> system_order;
  for (const auto& e : fs::directory_iterator(sandbox.path())) {
    system_order.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names(sandbox.path().string()), system_order);
}

// Checks that ties are judged only after the full mapping, including a sign that lowers to k, a
// precomposed capital and a word-final sigma. The expected list keeps the groups in their lowered
// order and each group's members in system order.
TEST_F(LocalListingTest, names_equal_only_after_the_full_lower_case_mapping_tie_in_system_order) {
  // Each group lowers to one form: ASCII case, a Kelvin sign for K, a precomposed capital,
  // and Greek capitals whose last sigma becomes final. The groups' forms order k1 < äb < σας.
  const std::vector<std::vector<std::string>> groups = {
      {"K1", "k1",
       "\xE2\x84\xAA"
       "1"},
      {"\xC3\x84"
       "b",
       "\xC3\xA4"
       "b"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", "\xCE\xA3\xCE\x91\xCF\x82"},
  };
  for (const auto& group : groups) {
    for (const auto& name : group) {
      // Guards the test's premise: each name must lower exactly like the first name of its group,
      // or the group would not form a tie.
      ASSERT_EQ(unicode_lower(name), unicode_lower(group[0])) << name;
      sandbox.write(name, "1");
    }
  }
  std::vector<std::string> system_order;
  for (const auto& e : fs::directory_iterator(sandbox.path())) {
    system_order.push_back(e.path().filename().string());
  }
  std::vector<std::string> expected;
  bool any_group_out_of_byte_order = false;
  for (const auto& group : groups) {
    std::vector<std::string> in_system_order;
    for (const auto& name : system_order) {
      if (std::find(group.begin(), group.end(), name) != group.end()) {
        in_system_order.push_back(name);
      }
    }
    // Records whether the file system returned some group out of byte order. Only such a group can
    // show that the tie was broken by system order rather than by bytes.
    any_group_out_of_byte_order |= !std::is_sorted(in_system_order.begin(), in_system_order.end());
    expected.insert(expected.end(), in_system_order.begin(), in_system_order.end());
  }
  // Otherwise a tie broken by bytes would give the same list and the check could not tell.
  ASSERT_TRUE(any_group_out_of_byte_order) << "the folder lists every group in byte order";
  EXPECT_EQ(names(sandbox.path().string()), expected);
}

// Only the exact lower-case suffix is hidden, and even a name that is nothing but the suffix is
// hidden. The upper-case variant stays visible and sorts after movie.mov, which is its prefix.
TEST_F(LocalListingTest, partial_files_are_hidden_by_their_exact_suffix) {
  for (const std::string name :
       {"movie.mov.0.quarlane-part", ".quarlane-part", "movie.mov", "movie.mov.0.QUARLANE-PART"}) {
    sandbox.write(name, "");
  }
  EXPECT_EQ(names(sandbox.path().string()),
            (std::vector<std::string>{"movie.mov", "movie.mov.0.QUARLANE-PART"}));
}

// Each entry writes its keys in the order path, name, kind, size, modified. A folder's size is
// null. The link to a folder is reported as a file whose size is 3, the length of its relative
// target dir. The link's modification time comes from the link itself.
TEST_F(LocalListingTest, entries_are_written_in_key_order_with_links_listed_as_files) {
  const auto file = sandbox.write("f.bin", "12345");
  fs::create_directory(sandbox / "dir");
  fs::create_directory_symlink("dir", sandbox / "link");
  // 1 s plus 900 ms is reported as 1, so the time is truncated to whole seconds, not rounded to 2.
  set_mtime(file, 1, 900'000'000);
  set_mtime(sandbox / "dir", 1, 0);
  // A time before the epoch is written as null rather than as a negative number.
  set_mtime(sandbox / "link", -5, 0);
  const std::string root = sandbox.path().string() + "/";  // a trailing separator is kept single
  const auto answer = list(root);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "[{\"path\":\"" + root +
                             "dir\",\"name\":\"dir\",\"kind\":\"folder\",\"size\":null,"
                             "\"modified\":1},"
                             "{\"path\":\"" +
                             root +
                             "f.bin\",\"name\":\"f.bin\",\"kind\":\"file\",\"size\":5,"
                             "\"modified\":1},"
                             "{\"path\":\"" +
                             root +
                             "link\",\"name\":\"link\",\"kind\":\"file\",\"size\":3,"
                             "\"modified\":null}]");
}

// A missing folder, a missing nested path, an empty string and an empty folder all answer []. A
// plain file or an unreadable folder rejects with the operating-system text, where 20 and 13 are
// the Linux errno values ENOTDIR and EACCES.
TEST_F(LocalListingTest, missing_and_empty_folders_give_an_empty_array_and_other_failures_reject) {
  fs::create_directory(sandbox / "empty");
  const auto file = sandbox.write("plain.txt", "x");
  for (const auto& path : {(sandbox / "missing").string(), (sandbox / "missing/deeper").string(),
                           std::string(), (sandbox / "empty").string()}) {
    const auto answer = list(path);
    EXPECT_TRUE(answer.ok && answer.text == "[]") << path << ": " << answer.text;
  }
  EXPECT_EQ(list(file.string()).rejection(), "Not a directory (os error 20)");
  // The permission check only runs for a non-root user; the owner's rights are restored afterwards
  // so the sandbox can be removed.
  if (geteuid() != 0) {  // root reads any folder
    fs::create_directory(sandbox / "closed");
    fs::permissions(sandbox / "closed", fs::perms::none);
    EXPECT_EQ(list((sandbox / "closed").string()).rejection(), "Permission denied (os error 13)");
    fs::permissions(sandbox / "closed", fs::perms::owner_all);
  }
}

TEST_F(LocalListingTest, a_path_holding_a_nul_byte_is_refused_not_cut_at_the_nul) {
  sandbox.write("inside.txt", "x");
  const std::string folder = sandbox.path().string();
  // The length-taking string constructor keeps the embedded NUL, which a bare literal would cut
  // off. The cases place the NUL before more path, alone, and at the end of a real folder.
  for (const std::string& path :
       {folder + std::string("\0/elsewhere", 11), std::string("\0", 1), folder + '\0'}) {
    // The path is dumped as JSON so the trace shows the NUL escaped instead of ending the message.
    SCOPED_TRACE(Json(path).dump());
    EXPECT_EQ(list(path).rejection(), "file name contained an unexpected NUL byte");
  }
}

// Omitting the required key yields the argument error naming both the key and the command, not a
// listing of some default folder.
TEST_F(LocalListingTest, a_missing_path_argument_is_an_argument_error) {
  EXPECT_EQ(core.call("list_local", Json::object()).rejection(),
            "invalid args `path` for command `list_local`: command list_local missing required key "
            "path");
}

}  // namespace
}  // namespace quarlane::commands
