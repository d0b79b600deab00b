/*
 * Tests the Linux file layer against a fresh Sandbox folder for each case. The first test checks
 * that a file's version (its identity plus its change time) moves on a rewrite, on a replacement
 * by another file and on a mode change, even when size and modification time are put back. The
 * second and third tests check that folder and file resolvers below a held folder refuse links,
 * climbs and the wrong kind of file, and report the error together with the path where they
 * stopped. The two resolver flavours, beneath and stepwise, run the same tables, so both must
 * agree. The last test checks that FolderNames yields each name of a large folder exactly once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/sandbox.h"

namespace quarlane::platform::fs {
namespace {

namespace fsys = std::filesystem;
using testing::Sandbox;

using Resolver = std::function<Result<File, BeneathError>(const File&, const fsys::path&, bool)>;

// Every case keeps the size and the modification time, so only the identity or the change time can
// tell the two versions apart, and the test accepts a difference in either.
TEST(FileVersion, AFileVersionChangesWithEveryRewriteAndReplacementWhateverItsTimesSay) {
  struct Case {
    std::string what;
    std::function<void(const Sandbox&)> change;  // of root/file, "first" before
  };
  // As `cp -p` and backup tools do: new bytes, the old modification time.
  const auto same_time_as = [](const fsys::path& file, const fsys::path& model) {
    fsys::last_write_time(file, fsys::last_write_time(model));
  };
  // Rewriting and changing the mode keep the same file, so only its change time moves. The
  // hard-link rename puts a different file under the name, so its identity differs.
  const Case cases[] = {
      {"rewritten, same size, modification time restored",
       [&](const Sandbox& box) {
         // "other" has the same five bytes as "first", so once the old time is put back, both size
         // and modification time read as before.
         const auto was = fsys::last_write_time(box / "root/file");
         box.write("root/file", "other");
         fsys::last_write_time(box / "root/file", was);
       }},
      {"replaced by a hard link of a same-size neighbour of the same modification time",
       [&](const Sandbox& box) {
         box.write("root/neighbour", "other");
         same_time_as(box / "root/neighbour", box / "root/file");
         // The link is made beside the target and then renamed over it, so root/file ends up
         // naming the neighbour's file, which has its own identity.
         fsys::create_hard_link(box / "root/neighbour", box / "root/link");
         fsys::rename(box / "root/link", box / "root/file");
       }},
      {"its mode changed",
       [](const Sandbox& box) { fsys::permissions(box / "root/file", fsys::perms::owner_read); }}};
  for (const auto& c : cases) {
    // A fresh sandbox per case keeps one case's links, modes and times from reaching the next
    // case.
    Sandbox box;
    box.write("root/file", "first");
    auto root = open_folder(box / "root");
    ASSERT_TRUE(root.has_value()) << c.what;
    const auto before = version(*root, "file");
    ASSERT_TRUE(before.has_value()) << c.what;
    // The change waits until the change time can move past its current value. Otherwise a change
    // in the same tick could leave the change time equal, and the rewrite and mode cases would
    // fail.
    Sandbox::wait_past_change_time(box / "root/file");
    c.change(box);
    const auto after = version(*root, "file");
    ASSERT_TRUE(after.has_value()) << c.what;
    EXPECT_EQ(after->status.size, before->status.size) << c.what;
    EXPECT_EQ(after->status.modified_seconds, before->status.modified_seconds) << c.what;
    EXPECT_EQ(after->status.modified_nanoseconds, before->status.modified_nanoseconds) << c.what;
    EXPECT_TRUE(after->identity != before->identity ||
                after->changed_seconds != before->changed_seconds ||
                after->changed_nanoseconds != before->changed_nanoseconds)
        << c.what;
    // The open file tells the same as its name.
    auto file = open_for_reading(box / "root/file");
    ASSERT_TRUE(file.has_value()) << c.what;
    // Here the version is asked of an open file rather than a name, and it must agree with the
    // version by name taken just before.
    const auto held = version(*file);
    ASSERT_TRUE(held.has_value()) << c.what;
    EXPECT_TRUE(held->identity == after->identity) << c.what;
    EXPECT_EQ(held->changed_nanoseconds, after->changed_nanoseconds) << c.what;
  }
  // The link's target "elsewhere" does not exist, so a version that followed the link would fail.
  // Getting one, and of kind other, shows the link itself is described.
  Sandbox box;
  fsys::create_symlink("elsewhere", box / "link");
  auto root = open_folder(box.path());
  ASSERT_TRUE(root.has_value());
  const auto link = version(*root, "link");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->status.kind, FileKind::other) << "a link is not followed";
}

// A folder tree with links planted in it: root/a/b, root/file, and outside/ beside root.
void plant(const Sandbox& box) {
  // create_directories also makes root and root/a, so every link and file planted below has its
  // parent.
  fsys::create_directories(box / "root/a/b");
  fsys::create_directories(box / "outside");
  box.write("root/file", "x");
  fsys::create_directory_symlink("a", box / "root/inside");            // stays inside
  fsys::create_directory_symlink("../outside", box / "root/out");      // leads out
  // The target is absolute and lies inside root, but it is still a link, so the resolvers must
  // refuse it.
  fsys::create_directory_symlink(box / "root/a", box / "root/abs");    // absolute, to inside
  fsys::create_directory_symlink(box / "outside", box / "root/a/up");  // deeper, leads out
}

TEST(FileBeneath, FoldersBelowAHeldFolderAreReachedWithoutLeavingItOrFollowingALink) {
  struct Case {
    std::string what;
    std::string below;
    bool create;
    // Where the folder is, below the sandbox; empty: it fails with `error` at `where`.
    std::string reached;
    std::error_code error;
    std::string where;
  };
  // Every link on the way fails with this one code, whatever its target. System errors are
  // compared in the system category.
  const std::error_code link(kThroughLink, file_category());
  auto os = [](int code) { return std::error_code(code, std::system_category()); };
  // The where field is the path up to and including the element that stopped the walk: for
  // a/up/new it is a/up, and for a climb it is the whole given path.
  const std::vector<Case> cases = {
      {"an existing folder", "a/b", false, "root/a/b", {}, ""},
      {"the held folder itself", "", false, "root", {}, ""},
      {"missing folders, made", "new/deeper", true, "root/new/deeper", {}, ""},
      {"a missing folder, not made", "new", false, "", os(ENOENT), "new"},
      {"a link that stays inside", "inside/b", true, "", link, "inside"},
      {"a link that stays inside, last on the way", "inside", false, "", link, "inside"},
      {"a link out", "out/x", true, "", link, "out"},
      {"an absolute link, even to inside", "abs/b", false, "", link, "abs"},
      {"a link out below a folder", "a/up/new", true, "", link, "a/up"},
      {"a file in the way", "file", true, "", os(ENOTDIR), "file"},
      {"a climb", "a/../..", false, "", std::make_error_code(std::errc::invalid_argument),
       "a/../.."},
  };
  const std::vector<std::pair<std::string, Resolver>> resolvers = {
      {"beneath", open_folder_beneath}, {"stepwise", open_folder_stepwise}};
  for (const auto& [resolver_name, resolve] : resolvers) {
    for (const auto& c : cases) {
      const std::string what = resolver_name + ": " + c.what;
      Sandbox box;
      plant(box);
      auto root = open_folder(box / "root");
      ASSERT_TRUE(root.has_value()) << what;
      // The third argument says whether missing folders are made; the new/deeper case makes two
      // levels in one call.
      auto reached = resolve(*root, c.below, c.create);
      if (!c.reached.empty()) {
        ASSERT_TRUE(reached.has_value()) << what << ": " << reached.error().code.message();
        // Success is checked by identity against a separate open of the expected folder, since the
        // reached handle and this one are two opens of the same folder.
        auto there = open_folder(box / c.reached);
        ASSERT_TRUE(there.has_value()) << what;
        const auto got = identity(*reached);
        const auto wanted = identity(*there);
        ASSERT_TRUE(got && wanted) << what;
        EXPECT_TRUE(*got == *wanted) << what;
      } else {
        ASSERT_FALSE(reached.has_value()) << what;
        EXPECT_EQ(reached.error().code, c.error) << what << ": " << reached.error().code.message();
        EXPECT_EQ(reached.error().where, fsys::path(c.where)) << what;
      }
      // Cases that ask to make folders through out or a/up must still leave outside empty.
      EXPECT_TRUE(fsys::is_empty(box / "outside")) << what;
    }
  }
}

TEST(FileBeneath, FilesBelowAHeldFolderAreOpenedForReadingOnlyWithNoLinkOnTheWay) {
  using FileResolver = std::function<Result<File, BeneathError>(const File&, const fsys::path&)>;
  struct Case {
    std::string what;
    std::string below;
    std::string content;  // what the file read holds; empty: it fails with `error` at `where`
    std::error_code error;
    std::string where;
  };
  const std::error_code link(kThroughLink, file_category());
  auto os = [](int code) { return std::error_code(code, std::system_category()); };
  // A link fails even when it leads to a file inside root, as alias does. A folder gives EISDIR,
  // while the empty name and any climb give invalid_argument.
  const std::vector<Case> cases = {
      {"a file directly below", "file", "x", {}, ""},
      {"a file deeper down", "a/b/deep", "deep", {}, ""},
      {"a link to a file inside", "alias", "", link, "alias"},
      {"a link to a file outside", "secret", "", link, "secret"},
      {"a file through a link that stays inside", "inside/b/deep", "", link, "inside"},
      {"a file through a link out", "out/private", "", link, "out"},
      {"a folder", "a", "", os(EISDIR), "a"},
      {"a FIFO, never waited on", "fifo", "", std::error_code(kNotRegular, file_category()),
       "fifo"},
      {"a missing file", "a/none", "", os(ENOENT), "a/none"},
      {"no name", "", "", std::make_error_code(std::errc::invalid_argument), ""},
      {"a climb", "a/../../outside/private", "", std::make_error_code(std::errc::invalid_argument),
       "a/../../outside/private"},
  };
  const std::vector<std::pair<std::string, FileResolver>> resolvers = {
      {"beneath", open_file_beneath}, {"stepwise", open_file_stepwise}};
  for (const auto& [resolver_name, resolve] : resolvers) {
    for (const auto& c : cases) {
      const std::string what = resolver_name + ": " + c.what;
      Sandbox box;
      plant(box);
      box.write("root/a/b/deep", "deep");
      box.write("outside/private", "private");
      fsys::create_symlink("file", box / "root/alias");
      fsys::create_symlink("../outside/private", box / "root/secret");
      // The FIFO has no writer. It must be refused as not regular, and the case returning at all
      // shows the open did not block on it.
      ASSERT_EQ(::mkfifo((box / "root/fifo").c_str(), 0600), 0) << what;
      auto root = open_folder(box / "root");
      ASSERT_TRUE(root.has_value()) << what;
      auto opened = resolve(*root, c.below);
      if (!c.content.empty()) {
        ASSERT_TRUE(opened.has_value()) << what << ": " << opened.error().code.message();
        // Sixteen bytes hold either expected content, "x" or "deep". The test takes one read_some,
        // and the count it returns bounds the string that is compared.
        char buffer[16] = {};
        const auto n = read_some(*opened, buffer, sizeof buffer);
        ASSERT_TRUE(n.has_value()) << what;
        EXPECT_EQ(std::string(buffer, *n), c.content) << what;
      } else {
        ASSERT_FALSE(opened.has_value()) << what;
        EXPECT_EQ(opened.error().code, c.error) << what << ": " << opened.error().code.message();
        EXPECT_EQ(opened.error().where, fsys::path(c.where)) << what;
      }
    }
  }
}

TEST(FileBeneath, AFolderIsReadOneNameAtATimeWithEveryNameOnce) {
  Sandbox box;
  std::set<std::string> made;
  // More than one buffer of the system's folder reads holds.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "f" + std::to_string(i);
    box.write("big/" + name, "");
    made.insert(name);
  }
  // A subfolder among the files checks that folders are listed as names too.
  fsys::create_directories(box / "big/sub");
  made.insert("sub");
  auto folder = open_folder(box / "big");
  ASSERT_TRUE(folder.has_value());
  auto names = FolderNames::open(*folder);
  ASSERT_TRUE(names.has_value());
  // The names go into a multiset, so a name given twice makes the comparison fail instead of
  // collapsing into one entry.
  std::multiset<std::string> seen;
  for (;;) {
    // next returns an error, a name, or an empty inner value at the end, and the loop stops only
    // on that end.
    auto name = names->next();
    ASSERT_TRUE(name.has_value());
    if (!*name) break;
    seen.insert(std::string(**name));
  }
  // The expected names hold only what was made, so any extra entry that next reports fails the
  // test.
  EXPECT_EQ(seen, std::multiset<std::string>(made.begin(), made.end()));
}

}  // namespace
}  // namespace quarlane::platform::fs
