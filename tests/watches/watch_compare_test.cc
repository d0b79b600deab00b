#include "watches/watch_compare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "checksum/checksum.h"
#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"

namespace quarlane::watches {
namespace {

namespace fs = std::filesystem;
using checksum::ChecksumKind;

std::string hash_of(std::string_view bytes, ChecksumKind kind = ChecksumKind::Sha256Hex) {
  auto hasher = checksum::ContentHasher::create(kind);
  hasher.update(bytes);
  return std::move(hasher).finish();
}

// The same hash text with the case of every letter swapped.
std::string other_case(std::string text) {
  for (char& ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    ch = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
  }
  return text;
}

provider::RemoteEntry remote_file(std::optional<std::uint64_t> size,
                                  std::optional<std::string> hash) {
  provider::RemoteEntry entry;
  entry.path = "/w/f.bin";
  entry.name = "f.bin";
  entry.size = size;
  entry.content_hash = std::move(hash);
  return entry;
}

void set_mtime(const fs::path& file, time_t sec) {
  const struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(WatchPathsTest, relative_paths_drop_the_root_only_when_it_prefixes_exactly) {
  const struct {
    std::string root, path, relative;
  } cases[] = {
      {"", "/a/b.txt", "a/b.txt"},
      {"", "//a", "a"},
      {"/Shoot", "/Shoot/day1/a.mov", "day1/a.mov"},
      {"/Shoot/", "/Shoot/a.mov", "Shoot/a.mov"},  // a trailing "/" is not removed
      {"/shoot", "/Shoot/a.mov", "Shoot/a.mov"},   // case-sensitive
      {"/Shoot", "/Shootings/a.mov", "Shootings/a.mov"},
      {"/Shoot", "/Shoot", "Shoot"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_path(c.root, c.path), c.relative) << c.root << " | " << c.path;
  }
}

TEST(WatchPathsTest,
     local_paths_append_pieces_drop_empty_ones_and_refuse_pieces_that_could_leave_the_folder) {
  const struct {
    std::string relative;
    std::optional<std::string> local;
  } cases[] = {
      {"a.txt", "/dest/a.txt"},
      {"day1/cam A/clip.mov", "/dest/day1/cam A/clip.mov"},
      {"..", std::nullopt},
      {"../../evil.txt", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a/./b", "/dest/a/b"},
      {"a//b", "/dest/a/b"},
      {"./a.txt", "/dest/a.txt"},
      {"a/", "/dest/a"},
      {"a/b/.", "/dest/a/b"},
      {"", std::nullopt},  // no piece left: it would name dest itself
      {".", std::nullopt},
      {"./", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"a/b\\c.txt", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"...", "/dest/..."},
      {".hidden", "/dest/.hidden"},
  };
  for (const auto& c : cases) {
    const auto local = local_path("/dest", c.relative);
    EXPECT_EQ(local ? std::optional<std::string>(local->string()) : std::nullopt, c.local)
        << c.relative;
  }
  EXPECT_EQ(local_path_text("/dest", "../x", std::nullopt), "/dest/../x");
}

TEST(WatchPathsTest, a_file_whose_name_or_folder_name_is_not_one_plain_piece_is_refused) {
  // Frame.io names are free text: "a/b.mov" is one asset of the folder, never a/ and b.mov,
  // and the files of a folder named "x/y" lie in that one folder, never in x/ and y/.
  using provider::EntryKind;
  using provider::RemoteEntry;
  const auto folder = [](std::string path, std::string name) {
    return RemoteEntry{std::move(path), {}, std::move(name), EntryKind::Folder};
  };
  const auto file = [](std::string path, std::string name) {
    return RemoteEntry{std::move(path), {}, std::move(name), EntryKind::File};
  };
  // Names the listing cut, as no file system takes them (RemoteEntry::name_cut).
  const auto cut = [](RemoteEntry entry) {
    entry.name_cut = true;
    return entry;
  };
  const std::vector<RemoteEntry> listed = {
      cut(folder("/Odd/long\u2026", "long\u2026")),
      file("/Odd/long\u2026/in.mov", "in.mov"),
      cut(file("/Odd/longer\u2026", "longer\u2026")),
      file("/Odd/long.mov", "long.mov"),
      folder("/Odd/x/y", "x/y"),
      file("/Odd/x/y/in.mov", "in.mov"),
      folder("/Odd/x", "x"),
      file("/Odd/x/plain.mov", "plain.mov"),
      folder("/Odd/..", ".."),
      file("/Odd/../up.mov", "up.mov"),
      file("/Odd/clip.mov", "clip.mov"),
      file("/Odd/a/b.mov", "a/b.mov"),
      file("/Odd/a\\b.mov", "a\\b.mov"),
      file("/Odd/...", "..."),
      file("/Odd/x/yz.mov", "yz.mov"),
  };
  const UnplainNames unplain(listed);
  const struct {
    std::string path;
    bool refused;
  } cases[] = {
      {"/Odd/x/y/in.mov", true},   {"/Odd/x/plain.mov", false}, {"/Odd/../up.mov", true},
      {"/Odd/clip.mov", false},    {"/Odd/a/b.mov", true},      {"/Odd/a\\b.mov", true},
      {"/Odd/...", false},         {"/Odd/x/yz.mov", false},    {"/Odd/long\u2026/in.mov", true},
      {"/Odd/longer\u2026", true}, {"/Odd/long.mov", false},
  };
  for (const auto& c : cases) {
    const auto entry = std::find_if(listed.begin(), listed.end(),
                                    [&c](const RemoteEntry& e) { return e.path == c.path; });
    ASSERT_NE(entry, listed.end()) << c.path;
    EXPECT_EQ(unplain.refuses(*entry), c.refused) << c.path;
  }
  for (const std::string name : {"clip.mov", "...", " a "})
    EXPECT_TRUE(is_plain_name(name)) << name;
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
        std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_name(name)) << name;
  }
}

TEST(FileStateTest, states_follow_existence_size_and_content_hash) {
  testing::Sandbox sandbox;
  const auto file = sandbox.write("f.bin", "hello");
  fs::create_directory(sandbox / "folder");
  struct stat folder_info {};
  ASSERT_EQ(stat((sandbox / "folder").c_str(), &folder_info), 0);
  ASSERT_EQ(mkfifo((sandbox / "fifo").c_str(), 0644), 0);
  fs::create_symlink(sandbox / "fifo", sandbox / "to-fifo");
  const struct {
    const char* what;
    std::optional<fs::path> local;
    std::optional<std::uint64_t> size;
    std::optional<std::string> hash;
    bool quick;
    FileState state;
  } cases[] = {
      {"missing", sandbox / "nothing", 5, hash_of("hello"), false, FileState::New},
      {"unmappable", std::nullopt, 5, hash_of("hello"), false, FileState::New},
      {"size differs", file, 6, hash_of("hello"), false, FileState::Changed},
      {"no size is size 0", file, std::nullopt, std::nullopt, false, FileState::Changed},
      {"same size, quick", file, 5, hash_of("other"), true, FileState::Synced},
      {"same size, no remote hash", file, 5, std::nullopt, false, FileState::Synced},
      {"matching hash", file, 5, hash_of("hello"), false, FileState::Synced},
      {"different hash", file, 5, hash_of("hellO"), false, FileState::Changed},
      {"hash differs in case only", file, 5, other_case(hash_of("hello")), false,
       FileState::Changed},
      {"cannot be read", sandbox / "folder", static_cast<std::uint64_t>(folder_info.st_size),
       hash_of(""), false, FileState::Changed},
      {"a folder of the same size, quick", sandbox / "folder",
       static_cast<std::uint64_t>(folder_info.st_size), hash_of(""), true, FileState::Changed},
      // Opened, a FIFO without a writer would hold the comparison for good.
      {"a FIFO, the size and hash of nothing", sandbox / "fifo", 0, hash_of(""), false,
       FileState::Changed},
      {"a FIFO, quick", sandbox / "fifo", 0, std::nullopt, true, FileState::Changed},
      {"a link to a FIFO", sandbox / "to-fifo", 0, hash_of(""), false, FileState::Changed},
  };
  for (const auto& c : cases) {
    engine::HashCache cache;
    const auto state = testing::run_task(
        file_state(cache, ChecksumKind::Sha256Hex, remote_file(c.size, c.hash), c.local, c.quick));
    EXPECT_EQ(state_text(state), state_text(c.state)) << c.what;
  }
}

TEST(FileStateTest, a_cached_hash_answers_only_for_the_same_size_and_last_write) {
  testing::Sandbox sandbox;
  const auto file = sandbox.write("f.bin", "hello");
  set_mtime(file, 1'700'000'000);
  engine::HashCache cache;
  const auto entry = remote_file(5, hash_of("hello"));
  auto state = [&] {
    return state_text(
        testing::run_task(file_state(cache, ChecksumKind::Sha256Hex, entry, file, false)));
  };
  EXPECT_EQ(state(), "synced");
  sandbox.write("f.bin", "HELLO");  // same size, same second: the cache still answers
  set_mtime(file, 1'700'000'000);
  EXPECT_EQ(state(), "synced");
  set_mtime(file, 1'700'000'001);  // another second: hashed again
  EXPECT_EQ(state(), "changed");
  sandbox.write("f.bin", "hello");  // rewritten within the same second: hashed again
  const struct timespec same_second[2] = {{1'700'000'001, 5}, {1'700'000'001, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), same_second, 0), 0);
  EXPECT_EQ(state(), "synced");
}

}  // namespace
}  // namespace quarlane::watches
