/*
 * Tests the watch comparison code. relative_path strips a listing root, local_path places a
 * relative path under a destination folder, and UnplainNames, built from a whole listing, refuses
 * files whose name or folder names are not single plain pieces. comparison_of combines these into
 * a Comparison that holds a local path or a refusal. file_state then judges a remote file against
 * its local copy as New, Changed, Synced or Refused, using existence, file type, size, content
 * hash and a shared HashCache. Coroutine results are driven to completion with testing::run_task.
 */
#include "watches/watch_compare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>

#include "checksum/checksum.h"
#include "engine/job_folders.h"
#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"

namespace quarlane::watches {
namespace {

namespace fs = std::filesystem;
using checksum::ChecksumKind;

// Hashes with the same ContentHasher kind that file_state is given in these tests (Sha256Hex by
// default), so expected hashes have the form the comparison computes; finish is called on an
// rvalue, consuming the hasher.
std::string hash_of(std::string_view bytes, ChecksumKind kind = ChecksumKind::Sha256Hex) {
  auto hasher = checksum::ContentHasher::create(kind);
  hasher.update(bytes);
  return std::move(hasher).finish();
}

// The same hash text with the case of every letter swapped.
std::string other_case(std::string text) {
  // Casting to unsigned char before isupper/tolower/toupper keeps negative char values out of the
  // ctype functions, where they would be undefined behaviour.
  for (char& ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    ch = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
  }
  return text;
}

// Every remote file in these tests has the same path and name; only the optional size and hash
// vary, so a listing that gave no size or no hash can be modelled.
provider::RemoteEntry remote_file(std::optional<std::uint64_t> size,
                                  std::optional<std::string> hash) {
  provider::RemoteEntry entry;
  entry.path = "/w/f.bin";
  entry.name = "f.bin";
  entry.size = size;
  entry.content_hash = std::move(hash);
  return entry;
}

// Pins access and modification times to whole seconds with zero nanoseconds, e.g.
// 1700000000.000000000, so stepping back one nanosecond later gives the distinct time
// 1699999999.999999999. An ASSERT failure here returns only from this helper.
void set_mtime(const fs::path& file, time_t sec) {
  const struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The root is dropped only when the path continues with "/" right after it: "/Shoot" fits
// "/Shoot/day1/a.mov", but "/Shoot/" followed by "a.mov" does not, "/Shootings" does not, and a
// path equal to the root keeps its name. Leading slashes are then removed, so "//a" gives "a".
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

// Empty and "." pieces are dropped, so "a//b" and "a/./b" both give /dest/a/b. Any ".." piece,
// backslash or NUL refuses the whole path, as does a path that reduces to no piece and would name
// dest itself. "..." and ".hidden" are ordinary names.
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
    // Mapping both sides to optional strings lets one check cover a refusal (nullopt) and a placed
    // path alike.
    EXPECT_EQ(local ? std::optional<std::string>(local->string()) : std::nullopt, c.local)
        << c.relative;
  }
}

// The unplain check comes first: files refused for an unplain name have no local path. A path that
// cannot be placed is refused with the remote path in its text. A ".quarlane-part" name is placed
// and then refused with the local path in its text.
TEST(WatchPathsTest, a_file_is_refused_before_any_look_when_its_name_allows_no_copy) {
  using provider::EntryKind;
  using provider::RemoteEntry;
  const std::vector<RemoteEntry> listed = {
      {"/W/x/y", {}, "x/y", EntryKind::Folder},
      {"/W/ok.mov", {}, "ok.mov", EntryKind::File},
      {"/W/a\\b.mov", {}, "a\\b.mov", EntryKind::File},
      {"/W/x/y/in.mov", {}, "in.mov", EntryKind::File},
      {"/W/../up.mov", {}, "up.mov", EntryKind::File},
      {"/W/clip.quarlane-part", {}, "clip.quarlane-part", EntryKind::File},
  };
  // Built from the whole listing, because whether a file is refused depends on the names of the
  // folders above it, e.g. the folder "/W/x/y" named "x/y".
  const UnplainNames unplain(listed);
  const struct {
    std::string path;
    std::string local;    // as shown: "" for none
    std::string refusal;  // "" for none
  } cases[] = {
      {"/W/ok.mov", "/dest/ok.mov", ""},
      {"/W/a\\b.mov", "", "i/o error: unsafe file name"},
      {"/W/x/y/in.mov", "", "i/o error: unsafe file name"},
      {"/W/../up.mov", "",
       "i/o error: remote path does not map to a file under the destination folder: /W/../up.mov"},
      {"/W/clip.quarlane-part", "/dest/clip.quarlane-part",
       "i/o error: destination name ends with .quarlane-part: /dest/clip.quarlane-part"},
  };
  for (const auto& c : cases) {
    const auto entry = std::find_if(listed.begin(), listed.end(),
                                    [&c](const RemoteEntry& e) { return e.path == c.path; });
    ASSERT_NE(entry, listed.end()) << c.path;
    const Comparison compared = comparison_of(*entry, "/dest", "/W", unplain);
    // The Comparison points back at the listed entry itself, so `listed` must outlive it.
    EXPECT_EQ(compared.entry, &*entry) << c.path;
    EXPECT_EQ(local_path_text(compared), c.local) << c.path;
    EXPECT_EQ(compared.refusal ? display_text(*compared.refusal) : "", c.refusal) << c.path;
  }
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
  // Folders are matched by whole path pieces, not by string prefix: "/Odd/x/yz.mov" starts with
  // the text of the unplain folder "/Odd/x/y", yet it sits in the plain folder "x" and is kept.
  // Files under a cut folder, and cut files, are refused; "long.mov", which was not cut, is kept.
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
  // Spaces around a name keep it plain; empty, ".", "..", a slash, a backslash or an embedded NUL
  // do not.
  for (const std::string name : {"clip.mov", "...", " a "})
    EXPECT_TRUE(is_plain_name(name)) << name;
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
        std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_name(name)) << name;
  }
}

// The local file at `path` below the folder `chosen`, placed as a comparison places it.
std::optional<LocalFile> local_file(const fs::path& chosen, const fs::path& path) {
  // Places the single path through engine::open_job_folders, as a comparison does. It gives
  // nullopt only when that placement fails; a missing file, or one whose folder is missing, still
  // places.
  auto placed = engine::open_job_folders({path.native()}, chosen, false);
  auto& place = placed.places.at(0);
  if (!place) return std::nullopt;
  return LocalFile{std::move(*place), path.filename(), path};
}

// Missing or unplaceable local files are New. A missing remote size counts as 0, so a 5-byte file
// is Changed. In quick mode an equal size alone means Synced, whatever the hash. An equal size
// with no remote hash is Synced. Hashes compare case-sensitively, so a case-swapped hex hash is
// Changed. Folders, FIFOs and symlinks are Refused even when quick or of equal size.
TEST(FileStateTest, states_follow_existence_size_and_content_hash) {
  testing::Sandbox sandbox;
  const auto file = sandbox.write("f.bin", "hello");
  fs::create_directory(sandbox / "folder");
  // The folder's own st_size is used as the remote size, so its refusal cannot come from a size
  // mismatch.
  struct stat folder_info {};
  ASSERT_EQ(stat((sandbox / "folder").c_str(), &folder_info), 0);
  ASSERT_EQ(mkfifo((sandbox / "fifo").c_str(), 0644), 0);
  fs::create_symlink(sandbox / "fifo", sandbox / "to-fifo");
  // A relative link target resolves beside the link, so to-file points at the sandbox's f.bin with
  // the same five bytes.
  fs::create_symlink("f.bin", sandbox / "to-file");
  const auto folder_size = static_cast<std::uint64_t>(folder_info.st_size);
  const std::string not_regular = "i/o error: destination is not a regular file: ";
  const struct {
    const char* what;
    std::optional<fs::path> local;
    std::optional<std::uint64_t> size;
    std::optional<std::string> hash;
    bool quick;
    FileState state;
    std::string refusal;
  } cases[] = {
      {"missing", sandbox / "nothing", 5, hash_of("hello"), false, FileState::New, ""},
      {"missing, and its folder too", sandbox / "none/f.bin", 5, hash_of("hello"), false,
       FileState::New, ""},
      {"unmappable", std::nullopt, 5, hash_of("hello"), false, FileState::New, ""},
      {"size differs", file, 6, hash_of("hello"), false, FileState::Changed, ""},
      {"no size is size 0", file, std::nullopt, std::nullopt, false, FileState::Changed, ""},
      {"same size, quick", file, 5, hash_of("other"), true, FileState::Synced, ""},
      {"same size, no remote hash", file, 5, std::nullopt, false, FileState::Synced, ""},
      {"matching hash", file, 5, hash_of("hello"), false, FileState::Synced, ""},
      {"different hash", file, 5, hash_of("hellO"), false, FileState::Changed, ""},
      {"hash differs in case only", file, 5, other_case(hash_of("hello")), false,
       FileState::Changed, ""},
      // No copy replaces anything but a regular file, nor writes through a link.
      {"a folder", sandbox / "folder", folder_size, hash_of(""), false, FileState::Refused,
       not_regular + (sandbox / "folder").string()},
      {"a folder of the same size, quick", sandbox / "folder", folder_size, hash_of(""), true,
       FileState::Refused, not_regular + (sandbox / "folder").string()},
      // Opened, a FIFO without a writer would hold the comparison for good.
      {"a FIFO, the size and hash of nothing", sandbox / "fifo", 0, hash_of(""), false,
       FileState::Refused, not_regular + (sandbox / "fifo").string()},
      {"a FIFO, quick", sandbox / "fifo", 0, std::nullopt, true, FileState::Refused,
       not_regular + (sandbox / "fifo").string()},
      {"a link to a FIFO", sandbox / "to-fifo", 0, hash_of(""), false, FileState::Refused,
       not_regular + (sandbox / "to-fifo").string()},
      {"a link to a file of the same bytes", sandbox / "to-file", 5, hash_of("hello"), false,
       FileState::Refused, not_regular + (sandbox / "to-file").string()},
  };
  for (const auto& c : cases) {
    // A fresh cache per case keeps one case's hash from answering another.
    engine::HashCache cache;
    std::optional<LocalFile> local;
    // A nullopt local models a remote path that maps to no file under the destination.
    if (c.local) {
      local = local_file(sandbox.path(), *c.local);
      ASSERT_TRUE(local) << c.what;
    }
    const auto verdict = testing::run_task(
        file_state(cache, ChecksumKind::Sha256Hex, remote_file(c.size, c.hash), local, c.quick));
    // Comparing state_text values makes a failure print state names rather than enum numbers.
    EXPECT_EQ(state_text(verdict.state), state_text(c.state)) << c.what;
    EXPECT_EQ(verdict.refusal ? display_text(*verdict.refusal) : "", c.refusal) << c.what;
  }
}

TEST(FileStateTest, a_cached_hash_answers_only_for_the_very_version_it_was_read_from) {
  // After the first look the cached hash is marked as another one: a look that takes it
  // answers "changed", one that reads the file again answers "synced".
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> change;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"left alone", [](const fs::path&) {}, "changed"},
      {"its mode changed", [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read); },
       "synced"},
      {"written again with the same bytes and time",
       [](const fs::path& f) {
         const auto was = fs::last_write_time(f);
         std::ofstream(f, std::ios::binary | std::ios::trunc) << "hello";
         fs::last_write_time(f, was);
       },
       "synced"},
      {"its modification time set back by a nanosecond",
       [](const fs::path& f) {
         fs::last_write_time(f, fs::last_write_time(f) - std::chrono::nanoseconds(1));
       },
       "synced"},
      {"replaced by a copy of the same time",
       [](const fs::path& f) {
         fs::copy_file(f, f.string() + ".copy");
         fs::last_write_time(f.string() + ".copy", fs::last_write_time(f));
         fs::rename(f.string() + ".copy", f);
       },
       "synced"},
  };
  // Each case gets its own sandbox and cache. The first look must read and cache the hash; after
  // every cached hash is overwritten, "changed" shows the cache answered and "synced" shows the
  // file was read again. The cases require a miss after a mode change, after a rewrite that
  // restores the modification time, after a one-nanosecond time shift, and after replacement by a
  // renamed copy.
  for (const auto& c : cases) {
    testing::Sandbox sandbox;
    const auto file = sandbox.write("f.bin", "hello");
    set_mtime(file, 1'700'000'000);
    engine::HashCache cache;
    const auto entry = remote_file(5, hash_of("hello"));
    const auto local = local_file(sandbox.path(), file);
    ASSERT_TRUE(local) << c.what;
    auto state = [&] {
      return std::string(state_text(
          testing::run_task(file_state(cache, ChecksumKind::Sha256Hex, entry, local, false))
              .state));
    };
    EXPECT_EQ(state(), "synced") << c.what;
    // Takes the cache lock and overwrites every stored hash, so any later answer taken from the
    // cache cannot match the remote hash.
    testing::run_task([&cache]() -> Task<void> {
      auto entries = co_await cache.lock();
      for (auto& [key, cached] : *entries) cached.hash = "marked";
    }());
    // Lets the change below land at a later change time than the first look saw.
    testing::Sandbox::wait_past_change_time(file);
    c.change(file);
    EXPECT_EQ(state(), c.state) << c.what;
  }
}

TEST(FileStateTest, a_file_that_cannot_be_hashed_is_changed_and_nothing_is_cached) {
  testing::Sandbox sandbox;
  const auto file = sandbox.write("f.bin", "hello");
  const auto local = local_file(sandbox.path(), file);
  ASSERT_TRUE(local);
  engine::HashCache cache;
  // The predicate passed last answers true on every call. With it, file_state gives Changed even
  // though size and hash would match, and the cache stays empty.
  const auto stopped =
      testing::run_task(file_state(cache, ChecksumKind::Sha256Hex, remote_file(5, hash_of("hello")),
                                   local, false, [] { return true; }));
  EXPECT_EQ(stopped.state, FileState::Changed);
  // Counts cache entries under the same lock that file_state uses.
  const auto entries = testing::run_task(
      [&]() -> Task<std::size_t> { co_return (co_await cache.lock())->size(); }());
  EXPECT_EQ(entries, 0u);
}

}  // namespace
}  // namespace quarlane::watches
