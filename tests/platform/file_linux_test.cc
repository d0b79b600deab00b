#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/sandbox.h"

namespace quarlane::platform::fs {
namespace {

namespace fsys = std::filesystem;
using testing::Sandbox;

using Resolver = std::function<Result<File, BeneathError>(const File&, const fsys::path&, bool)>;

TEST(FileVersion, AFileVersionChangesWithEveryRewriteAndReplacementWhateverItsTimesSay) {
  struct Case {
    std::string what;
    std::function<void(const Sandbox&)> change;  // of root/file, "first" before
  };
  // As `cp -p` and backup tools do: new bytes, the old modification time.
  const auto same_time_as = [](const fsys::path& file, const fsys::path& model) {
    fsys::last_write_time(file, fsys::last_write_time(model));
  };
  const Case cases[] = {
      {"rewritten, same size, modification time restored",
       [&](const Sandbox& box) {
         const auto was = fsys::last_write_time(box / "root/file");
         box.write("root/file", "other");
         fsys::last_write_time(box / "root/file", was);
       }},
      {"replaced by a hard link of a same-size neighbour of the same modification time",
       [&](const Sandbox& box) {
         box.write("root/neighbour", "other");
         same_time_as(box / "root/neighbour", box / "root/file");
         fsys::create_hard_link(box / "root/neighbour", box / "root/link");
         fsys::rename(box / "root/link", box / "root/file");
       }},
      {"its mode changed",
       [](const Sandbox& box) { fsys::permissions(box / "root/file", fsys::perms::owner_read); }}};
  for (const auto& c : cases) {
    Sandbox box;
    box.write("root/file", "first");
    auto root = open_folder(box / "root");
    ASSERT_TRUE(root.has_value()) << c.what;
    const auto before = version(*root, "file");
    ASSERT_TRUE(before.has_value()) << c.what;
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
    const auto held = version(*file);
    ASSERT_TRUE(held.has_value()) << c.what;
    EXPECT_TRUE(held->identity == after->identity) << c.what;
    EXPECT_EQ(held->changed_nanoseconds, after->changed_nanoseconds) << c.what;
  }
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
  fsys::create_directories(box / "root/a/b");
  fsys::create_directories(box / "outside");
  box.write("root/file", "x");
  fsys::create_directory_symlink("a", box / "root/inside");            // stays inside
  fsys::create_directory_symlink("../outside", box / "root/out");      // leads out
  fsys::create_directory_symlink(box / "root/a", box / "root/abs");    // absolute, to inside
  fsys::create_directory_symlink(box / "outside", box / "root/a/up");  // deeper, leads out
}

TEST(FileBeneath, FoldersBelowAHeldFolderAreReachedWithoutLeavingIt) {
  struct Case {
    std::string what;
    std::string below;
    bool create;
    // Where the folder is, below the sandbox; empty: it fails with `error` at `where`.
    std::string beneath;
    std::string stepwise;  // the same without openat2: no link is followed
    std::error_code error;
    std::string where;
  };
  const std::error_code link(kThroughLink, file_category());
  auto os = [](int code) { return std::error_code(code, std::system_category()); };
  const std::vector<Case> cases = {
      {"an existing folder", "a/b", false, "root/a/b", "root/a/b", {}, ""},
      {"the held folder itself", "", false, "root", "root", {}, ""},
      {"missing folders, made", "new/deeper", true, "root/new/deeper", "root/new/deeper", {}, ""},
      {"a missing folder, not made", "new", false, "", "", os(ENOENT), "new"},
      {"a link that stays inside", "inside/b", true, "root/a/b", "", link, "inside"},
      {"a link out", "out/x", true, "", "", link, "out"},
      {"an absolute link, even to inside", "abs/b", false, "", "", link, "abs"},
      {"a link out below a folder", "a/up/new", true, "", "", link, "a/up"},
      {"a file in the way", "file", true, "", "", os(ENOTDIR), "file"},
      {"a climb", "a/../..", false, "", "", std::make_error_code(std::errc::invalid_argument),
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
      auto reached = resolve(*root, c.below, c.create);
      const std::string& expected = resolver_name == "beneath" ? c.beneath : c.stepwise;
      if (!expected.empty()) {
        ASSERT_TRUE(reached.has_value()) << what << ": " << reached.error().code.message();
        auto there = open_folder(box / expected);
        ASSERT_TRUE(there.has_value()) << what;
        const auto got = identity(*reached);
        const auto wanted = identity(*there);
        ASSERT_TRUE(got && wanted) << what;
        EXPECT_TRUE(*got == *wanted) << what;
      } else {
        ASSERT_FALSE(reached.has_value()) << what;
        EXPECT_EQ(reached.error().code, c.error) << what;
        EXPECT_EQ(reached.error().where, fsys::path(c.where)) << what;
      }
      EXPECT_TRUE(fsys::is_empty(box / "outside")) << what;
    }
  }
}

}  // namespace
}  // namespace quarlane::platform::fs
