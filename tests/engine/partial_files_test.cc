/*
 * Tests the partial files a download writes into and the archiving of an old destination.
 * PartialFiles hands out consecutive numbers and records which partial paths are in use.
 * create_partial creates "<name>.<n>.quarlane-part" beside the destination under the next free
 * number, locks it, and returns its file, path and a PartialFileGuard that deletes it unless
 * disarmed. render_archive_name fills in a template, and archive_existing_now moves the old
 * destination to a free name below its folder. sweep_stale_partials, run over folders from
 * open_job_folders, deletes partial files that no live descriptor locks, or, where locking cannot
 * tell, files older than an hour. The helpers fork lock-holding children and set modification
 * times.
 */
#include "engine/partial_files.h"

#include "engine/job_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "base/utf8.h"
#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"

namespace quarlane::engine {
namespace {

namespace fsys = std::filesystem;
using testing::Sandbox;

// Archives `dest` as a copy's last step does, through its folder held open; answers the
// archive's path.
Result<fsys::path, provider::ProviderError> archive_existing_now(const fsys::path& dest,
                                                                 std::string_view tpl,
                                                                 std::string_view date) {
  // archive_existing_now works relative to this opened folder, so the folder's open error is
  // turned into an I/O ProviderError carrying its message.
  auto folder = fs::open_folder(dest.parent_path());
  if (!folder) return fail(provider::ProviderError::io(folder.error().message()));
  auto archived = engine::archive_existing_now(*folder, dest, tpl, date);
  if (!archived) return fail(std::move(archived).error());
  // Only the archive's path is kept from the result.
  return std::move(archived->path);
}

// The number inside "<name>.<n>.quarlane-part".
std::uint64_t number_of(const fsys::path& partial, const std::string& name) {
  std::string file = partial.filename().string();
  // Dropping "<name>." leaves "<n>.quarlane-part". For example, "a.bin.17.quarlane-part" with the
  // name "a.bin" becomes "17.quarlane-part", and the digits before the next dot give 17.
  // std::stoull throws if there are no digits.
  file = file.substr(name.size() + 1);
  return std::stoull(file.substr(0, file.find('.')));
}

// Sets both the access time and the modification time to t. AT_SYMLINK_NOFOLLOW makes a link's own
// times change, not those of its target.
void set_mtime(const fsys::path& p, std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  // Whole seconds and the nanosecond remainder. For example, 1.5e18 ns gives 1'500'000'000 s and 0
  // ns.
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(PartialFiles, PartialPathsTakeConsecutiveNumbersBesideTheDestination) {
  const auto files = std::make_shared<PartialFiles>();
  const fsys::path first = files->path_for("/x/a.bin");
  const fsys::path second = files->path_for("/y/other.mov");
  EXPECT_EQ(first.parent_path(), "/x");
  EXPECT_EQ(first.filename().string(),
            "a.bin." + std::to_string(number_of(first, "a.bin")) + ".quarlane-part");
  // Numbers come from one counter across all destinations, so the second call gets the next number
  // even though it is in another folder.
  EXPECT_EQ(number_of(second, "other.mov"), number_of(first, "a.bin") + 1);
  // "/x/" has an empty file name, so the partial name starts with "download." and still goes in
  // /x.
  const fsys::path no_name = files->path_for("/x/");
  EXPECT_EQ(no_name.filename().string().rfind("download.", 0), 0u) << no_name;
  EXPECT_EQ(no_name.parent_path(), "/x");
}

TEST(PartialFiles, PartialFilesAreCreatedNewUnderTheNextFreeNumber) {
  const auto files = std::make_shared<PartialFiles>();
  Sandbox box;
  const auto target = box.write("secret.txt", "keep");
  const fsys::path dest = box / "clip.mov";
  // The next numbers are taken: a link to a file, a dangling link, another run's partial file.
  const std::uint64_t n = number_of(files->path_for(dest), "clip.mov");
  auto taken = [&](std::uint64_t k) {
    return box / ("clip.mov." + std::to_string(n + k) + ".quarlane-part");
  };
  fsys::create_symlink(target, taken(1));
  fsys::create_symlink(box / "nowhere", taken(2));
  box.write(taken(3).filename().string(), "another run");
  {
    auto created = create_partial(files, dest);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_EQ(created->path, taken(4));
    EXPECT_TRUE(files->in_use(created->path));
    // write_all_at yields an error value that is empty on success.
    ASSERT_FALSE(fs::write_all_at(created->file, 0, "new bytes"));
  }
  // The guard went out of scope at the closing brace above.
  EXPECT_FALSE(fsys::exists(taken(4))) << "the guard deleted the file it created";
  // The link at n + 1 was not followed, since the file it points to still holds "keep". The
  // dangling link did not bring its target into being, so creation neither opens nor writes
  // through an existing name.
  EXPECT_EQ(Sandbox::read(target), "keep");
  EXPECT_FALSE(fsys::exists(box / "nowhere"));
  EXPECT_TRUE(fsys::is_symlink(taken(1)));
  EXPECT_TRUE(fsys::is_symlink(taken(2)));
  EXPECT_EQ(Sandbox::read(taken(3)), "another run");
}

TEST(PartialFiles, GuardDeletesItsFileUnlessDisarmed) {
  const auto files = std::make_shared<PartialFiles>();
  Sandbox box;
  const auto dropped = box.write("a.0.quarlane-part", "x");
  const auto kept = box.write("b.1.quarlane-part", "y");
  {
    auto guard = PartialFileGuard::create(files, dropped);
    EXPECT_TRUE(files->in_use(dropped));
    auto other = PartialFileGuard::create(files, kept);
    // Disarming drops the path from the in-use set at once, not at the end of the scope.
    other.disarm();
    EXPECT_FALSE(files->in_use(kept));
  }
  EXPECT_FALSE(fsys::exists(dropped));
  EXPECT_FALSE(files->in_use(dropped));
  EXPECT_TRUE(fsys::exists(kept));
  {
    // A guard for a path that does not exist is destroyed without throwing.
    auto guard = PartialFileGuard::create(files, box / "never-created.quarlane-part");
  }  // no crash
}

TEST(PartialFiles, ArchiveNamesReplacePlaceholdersInOrder) {
  struct Case {
    std::string tpl, expected;
  };
  // An unknown placeholder and one without its closing brace are left as written.
  const std::vector<Case> cases = {
      {"{name}{name}", "clipclip"},
      {"{date}", "1700000000"},
      {"_Archive/{name}_{date}", "_Archive/clip_1700000000"},
      {"{name}.{ext}.v{ver}", "clip.mov.v3"},
      {"{other} {name", "{other} {name"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_archive_name(c.tpl, "clip", "1700000000", "mov", 3), c.expected) << c.tpl;
  }
  // A later pass replaces a placeholder that an earlier replacement brought in.
  EXPECT_EQ(render_archive_name("{name}", "{date}", "d", "e", 1), "d");
}

TEST(PartialFiles, UnixNowStringIsWholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  // 1700000000 s plus 999 ms is truncated to whole seconds, not rounded up.
  EXPECT_EQ(unix_now_string(
                [] { return system_clock::time_point(seconds(1700000000) + milliseconds(999)); }),
            "1700000000");
  // A time before the epoch gives "0", not a negative number.
  EXPECT_EQ(unix_now_string([] { return system_clock::time_point(-seconds(5)); }), "0");
}

// One archiving scenario, with every path relative to the sandbox.
struct ArchiveCase {
  std::string dest;  // relative to the sandbox
  std::string tpl;
  std::vector<std::string> present;  // files already there besides the destination
  std::string expected;              // where the old destination ends up
};

TEST(PartialFiles, ArchivingMovesTheOldFileToAFreeName) {
  // {ext} is what follows the last dot, so "report.tar.gz" splits into "report.tar" and "gz". A
  // leading dot is not an extension, so ".profile" has an empty {ext}.
  const std::vector<ArchiveCase> cases = {
      {"d/report.tar.gz", "{name}.{ext}.bak", {}, "d/report.tar.gz.bak"},
      {"d/.profile", "{name}_{ext}", {}, "d/.profile_"},
      {"d/clip.mov", "_Archive/{name}_{date}", {}, "d/_Archive/clip_42"},
      // Taken names are never replaced: a suffix before the extension, or {ver} counting up.
      {"d/clip.mov", "_Archive/{name}_{date}", {"d/_Archive/clip_42"}, "d/_Archive/clip_42_2"},
      {"d/clip.mov",
       "{name}.old.{ext}",
       {"d/clip.old.mov", "d/clip.old_2.mov"},
       "d/clip.old_3.mov"},
      {"d/clip.mov", "{name}_v{ver}.{ext}", {"d/clip_v1.mov"}, "d/clip_v2.mov"},
      // An archive name equal to the destination itself counts as taken.
      {"d/clip.mov", "{name}.{ext}", {}, "d/clip_2.mov"},
      // The rendered name is taken below the destination's folder, a leading "/" too.
      {"d/clip.mov", "/{name}_old", {}, "d/clip_old"},
      {"d/clip.mov", "/tmp/{name}", {}, "d/tmp/clip"},
      {"d/clip.mov", "old//./{name}", {}, "d/old/clip"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    const auto dest = box.write(c.dest, "old");
    for (const auto& p : c.present) box.write(p, "keep " + p);
    // The date is given as "42", so {date} renders as 42.
    auto r = archive_existing_now(dest, c.tpl, "42");
    ASSERT_TRUE(r.has_value()) << c.tpl << ": " << r.error().text;
    EXPECT_EQ(*r, box / c.expected) << c.tpl;
    EXPECT_FALSE(fsys::exists(dest)) << c.tpl;
    EXPECT_EQ(Sandbox::read(box / c.expected), "old") << c.tpl;
    // Every file that was already present keeps its contents, so no archive move replaced one.
    for (const auto& p : c.present) EXPECT_EQ(Sandbox::read(box / p), "keep " + p) << c.tpl;
  }
}

TEST(PartialFiles, ArchiveNamesLeavingTheFolderOrNamingNoFileFailAndMoveNothing) {
  struct Case {
    std::string tpl;
    std::string error;
  };
  // Three kinds of error are checked: ".." that climbs above the folder, even after a leading "/",
  // names left empty by "/", "" or "./", and a NUL byte.
  const Case cases[] = {
      {"../../{name}",
       R"(i/o error: archive name leaves the destination's folder through "..": ../../clip)"},
      {"_Archive/../../{name}",
       R"(i/o error: archive name leaves the destination's folder through "..": _Archive/../../clip)"},
      {"/../{name}",
       R"(i/o error: archive name leaves the destination's folder through "..": /../clip)"},
      {"/", R"(i/o error: archive name names no file: "/")"},
      {"", R"(i/o error: archive name names no file: "")"},
      {"./", R"(i/o error: archive name names no file: "./")"},
      {std::string("{name}\0x", 8), "i/o error: archive name contains a NUL character"},
      {std::string(300, 'x') + "{name}",
       "i/o error: archive name does not fit in 255 bytes, however short the name: " +
           std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    Sandbox box;
    const auto dest = box.write("a/b/d/clip.mov", "old");
    auto r = archive_existing_now(dest, c.tpl, "42");
    ASSERT_FALSE(r.has_value()) << c.tpl;
    EXPECT_EQ(display_text(r.error()), c.error) << c.tpl;
    EXPECT_EQ(Sandbox::read(dest), "old") << c.tpl;
    std::vector<std::string> files;
    // The walk must find only the destination, so a failed archive has also created no folders.
    for (const auto& e : fsys::recursive_directory_iterator(box.path())) {
      if (!e.is_directory()) files.push_back(fsys::relative(e.path(), box.path()).string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"a/b/d/clip.mov"}) << c.tpl;
  }
}

TEST(PartialFiles, PartialNamesKeepTheirSuffixAndFitTheLongestName) {
  const auto files = std::make_shared<PartialFiles>();
  // Each name is at most 255 bytes. The 127 two-byte characters plus "d" also come to 255, so any
  // shortening has to cut between whole characters to stay valid UTF-8.
  const std::string e_acute = "\xC3\xA9";
  std::string two_byte;
  for (int i = 0; i < 127; ++i) two_byte += e_acute;
  const std::vector<std::string> names = {
      "a.bin",        std::string(200, 'a'), std::string(240, 'b'), std::string(255, 'c'),
      two_byte + "d", "d" + two_byte};
  for (const auto& name : names) {
    Sandbox box;
    const fsys::path dest = box / name;
    auto created = create_partial(files, dest);
    ASSERT_TRUE(created.has_value()) << name.size() << " bytes: " << created.error().message();
    const std::string file = created->path.filename().string();
    EXPECT_EQ(created->path.parent_path(), box.path()) << file;
    EXPECT_LE(file.size(), kMaxNameBytes) << file;
    EXPECT_TRUE(file.ends_with(".quarlane-part")) << file;
    EXPECT_TRUE(is_valid_utf8(file)) << file;
    // The name itself, or as much of it as leaves room for ".<n>.quarlane-part".
    const std::string kept = file.substr(0, file.rfind('.', file.size() - 15));
    EXPECT_TRUE(name.starts_with(kept)) << file;
    // A name at least 20 bytes under the limit must be kept whole. Those 20 bytes cover the
    // 14-byte suffix, a dot and the number.
    if (name.size() + 20 <= kMaxNameBytes) {
      EXPECT_EQ(kept, name) << file;
    }
    EXPECT_TRUE(fsys::is_regular_file(created->path)) << file;
  }
}

TEST(PartialFiles, ArchiveNamesWithAPieceEndingLikeAPartialFileFailInsteadOfBeingHidden) {
  struct Case {
    std::string tpl;
    std::string error;  // after the sandbox's path
  };
  // Whether the final piece or a folder piece ends like a partial file, the rendered name is
  // refused and nothing is moved.
  const Case cases[] = {
      {"{name}.quarlane-part",
       "i/o error: archive name ends with .quarlane-part: /clip.quarlane-part"},
      {"{name}.quarlane-part/x",
       "i/o error: archive folder ends with .quarlane-part: /clip.quarlane-part/x"},
      {"_Archive/{date}.quarlane-part/{name}",
       "i/o error: archive folder ends with .quarlane-part: /_Archive/42.quarlane-part/clip"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    const auto dest = box.write("clip.mov", "old");
    auto r = archive_existing_now(dest, c.tpl, "42");
    ASSERT_FALSE(r.has_value()) << c.tpl;
    const std::string text = display_text(r.error());
    // head is the message up to and including its last ": ". The sandbox's absolute path is
    // spliced in before the rest, so "…: /clip.quarlane-part" is compared as "…:
    // <sandbox>/clip.quarlane-part".
    const std::string head = c.error.substr(0, c.error.rfind(": ") + 2);
    EXPECT_EQ(text, head + box.path().string() + c.error.substr(head.size())) << c.tpl;
    EXPECT_EQ(Sandbox::read(dest), "old") << c.tpl;
    // Only one entry is left in the sandbox, the destination itself, so no archive folder was
    // created.
    EXPECT_EQ(std::distance(fsys::directory_iterator(box.path()), fsys::directory_iterator()), 1)
        << c.tpl;
  }
}

TEST(PartialFiles, ArchiveNamesOfLongNamesAreCutBetweenWholeCharactersToFitTheLongestName) {
  struct Case {
    std::string name;  // of the destination
    std::string tpl;
    bool first_taken;  // the first archive name is taken already
    std::string tail;  // what the archive's file name ends with
  };
  const std::string e_acute = "\xC3\xA9";
  std::string two_byte = "x";  // 251 bytes before the extension; a cut falls inside a character
  for (int i = 0; i < 125; ++i) two_byte += e_acute;
  // 251 bytes plus ".mov" makes a 255-byte name, so any archive name that adds to it has to be
  // cut.
  const std::string ascii(251, 'n');
  const std::vector<Case> cases = {
      {ascii + ".mov", "_Archive/{name}_{date}", false, "_1700000000"},
      {two_byte + ".mov", "_Archive/{name}_{date}", false, "_1700000000"},
      {ascii + ".mov", "{name}.{ext}.old", false, ".mov.old"},
      {ascii + ".mov", "_Archive/{name}_{date}", true, "_1700000000_2"},
      {ascii + ".mov", "{name}_v{ver}.{ext}", true, "_v2.mov"},
      {ascii + ".mov", "{name}/{name}_{date}", false, "_1700000000"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    const auto dest = box.write(c.name, "old");
    // first_archive_path gives the first name without moving anything. Putting a file there forces
    // the "_2" or "v2" path.
    if (c.first_taken) {
      auto first = first_archive_path(dest, c.tpl, "1700000000");
      ASSERT_TRUE(first.has_value()) << c.tpl << ": " << first.error().text;
      box.write(fsys::relative(*first, box.path()).string(), "taken");
    }
    auto r = archive_existing_now(dest, c.tpl, "1700000000");
    ASSERT_TRUE(r.has_value()) << c.tpl << ": " << r.error().text;
    EXPECT_EQ(Sandbox::read(*r), "old") << c.tpl;
    EXPECT_FALSE(fsys::exists(dest)) << c.tpl;
    const std::string file = r->filename().string();
    EXPECT_TRUE(file.ends_with(c.tail)) << file;
    // Whatever precedes the tail has to be a prefix of the destination's name, which shows the
    // name was cut and not changed.
    EXPECT_TRUE(c.name.starts_with(file.substr(0, file.size() - c.tail.size()))) << file;
    // Folder pieces are checked too, such as the {name} folder in the last case.
    for (const auto& piece : fsys::relative(*r, box.path())) {
      EXPECT_LE(piece.string().size(), kMaxNameBytes) << piece;
      EXPECT_TRUE(is_valid_utf8(piece.string())) << piece;
    }
  }
}

// A job's lock on a partial file, as another process holds it: an open-description write
// lock on a descriptor of its own.
int hold_write_lock(const fsys::path& p, int flags) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
  if (fd < 0) return -1;
  // The zeroed l_start and l_len cover the whole file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open-file-description lock belongs to this descriptor, so it also conflicts with locks
  // taken through other descriptors in the same process. It is released when the returned
  // descriptor is closed.
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A child process that creates `p` and holds its write lock until it is killed. Returns its
// pid once the lock is held (the child reports it on a pipe).
pid_t child_holding(const fsys::path& p) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  // The child creates the file with O_EXCL, so it fails on a name that already exists, and it
  // reports 'y' or 'n'.
  if (pid == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    const char ok = hold_write_lock(p, O_CREAT | O_EXCL) >= 0 ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    // The child never exits by itself, so its lock lasts until kill_and_reap.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  // The parent blocks until the child answers. A child that ends without writing makes read return
  // 0, and the result is then -1.
  const bool held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
  ::close(ready[0]);
  return held ? pid : -1;
}

// Reaping the child means its descriptors, and so its lock, are gone before the next sweep.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

std::vector<CopyItem> items_in(const fsys::path& folder) {
  // One item with a destination of folder/a.mov, which makes the sweep look into that folder.
  return {{"/a", std::nullopt, 1, std::nullopt, (folder / "a.mov").string(), false}};
}

// The sweep of a job over `items`, each chosen folder opened first as the job opens it
// (`chosen` for every item; empty: each item's own folder).
void sweep(const std::vector<CopyItem>& items, runtime::WallClock clock,
           PartialLockProbe probe = {}, const fsys::path& chosen = {},
           const PartialFiles& files = PartialFiles()) {
  std::vector<std::string_view> dests;
  // dests holds views into items, which outlive this call.
  for (const auto& item : items) dests.push_back(item.dest_path);
  const JobFolders folders = open_job_folders(dests, chosen, false);
  if (probe) {
    // Without a probe, the overload that has none is called.
    testing::run_task(sweep_stale_partials(folders, files, std::move(clock), std::move(probe)));
  } else {
    testing::run_task(sweep_stale_partials(folders, files, std::move(clock)));
  }
}

// Stands in for a file system without locks.
fs::LockedFile no_locks(const fs::File&, const fsys::path&) { return {}; }

TEST(PartialFiles, SweepDeletesFreshPartialFilesThatNoRunningProcessHolds) {
  Sandbox box;
  const fsys::path killed = box / "d/killed.mov.0.quarlane-part";
  const fsys::path live = box / "d/live.mov.0.quarlane-part";
  fsys::create_directories(box / "d");
  // Both children create and lock their files, and one is killed at once, so its file is fresh but
  // no longer locked.
  const pid_t killed_pid = child_holding(killed);
  ASSERT_GT(killed_pid, 0);
  const pid_t live_pid = child_holding(live);
  ASSERT_GT(live_pid, 0);
  kill_and_reap(killed_pid);
  // Never locked (left by a run that had no locks), and held by another descriptor here.
  const auto unlocked = box.write("d/unlocked.mov.1.quarlane-part", "x");
  const auto held_here = box.write("d/held.mov.2.quarlane-part", "x");
  const int held_fd = hold_write_lock(held_here, 0);
  ASSERT_GE(held_fd, 0);

  // Every file here is seconds old, so only the locks can let the sweep delete anything.
  const auto clock = [] { return std::chrono::system_clock::now(); };
  sweep(items_in(box / "d"), clock);
  EXPECT_FALSE(fsys::exists(killed)) << "the killed process's partial file is swept at once";
  EXPECT_FALSE(fsys::exists(unlocked));
  EXPECT_TRUE(fsys::exists(live)) << "a running process still holds it";
  EXPECT_TRUE(fsys::exists(held_here)) << "another descriptor of this process holds it";

  // Once the lock holders are gone, the second sweep takes both files.
  kill_and_reap(live_pid);
  ::close(held_fd);
  sweep(items_in(box / "d"), clock);
  EXPECT_FALSE(fsys::exists(live));
  EXPECT_FALSE(fsys::exists(held_here));
}

TEST(PartialFiles, SweepBelowAChosenFolderNeverGoesThroughALinkOutOfIt) {
  struct Case {
    const char* name;
    // The link is relative to chosen/, so "inside" names chosen/inside and "../outside" leaves
    // chosen.
    const char* link;  // what the link chosen/Footage holds; none: a plain folder
    bool swept;
  };
  const Case cases[] = {
      {"a link out of the chosen folder", "../outside", false},
      {"a link that stays inside it", "inside", true},
      {"a plain folder", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    fsys::create_directories(box / "chosen");
    fsys::create_directories(box / "outside");
    fsys::create_directories(box / "chosen/inside");
    if (c.link != nullptr) {
      fsys::create_directory_symlink(c.link, box / "chosen/Footage");
    } else {
      fsys::create_directories(box / "chosen/Footage");
    }
    const auto left = box.write("chosen/Footage/old.mov.3.quarlane-part", "x");
    // The file is two hours old and no_locks is used, so the age alone makes it stale once the
    // sweep reaches it.
    set_mtime(left, std::chrono::system_clock::now() - std::chrono::hours(2));
    sweep(
        items_in(box / "chosen/Footage"), [] { return std::chrono::system_clock::now(); }, no_locks,
        box / "chosen");
    EXPECT_EQ(!fsys::exists(left), c.swept);
  }
}

TEST(PartialFiles, SweepListsAndDeletesInTheFolderItReachedWhateverItsPathNamesMeanwhile) {
  Sandbox box;
  fsys::create_directories(box / "chosen/Footage");
  fsys::create_directories(box / "outside");
  const auto now = std::chrono::system_clock::now();
  const std::string name = "old.mov.3.quarlane-part";
  const auto inside = box.write("chosen/Footage/" + name, "inside");
  const auto outside = box.write("outside/" + name, "outside");
  set_mtime(inside, now - std::chrono::hours(2));
  set_mtime(outside, now - std::chrono::hours(2));
  // Between the listing and the deletion, the folder moves away and a link out takes its
  // path, leading to a folder with a stale partial file of the same name.
  bool swapped = false;
  // The probe runs after the listing and before the deletion, and it swaps the path only the first
  // time.
  const PartialLockProbe swap = [&](const fs::File&, const fsys::path&) {
    if (!swapped) {
      swapped = true;
      fsys::rename(box / "chosen/Footage", box / "chosen/Moved");
      fsys::create_directory_symlink("../outside", box / "chosen/Footage");
    }
    return fs::LockedFile{};
  };
  sweep(
      items_in(box / "chosen/Footage"), [now] { return now; }, swap, box / "chosen");
  EXPECT_TRUE(swapped);
  // The file behind the new link is untouched. The file in the moved folder is gone, so the
  // deletion used the folder the sweep had opened, not its path.
  EXPECT_EQ(Sandbox::read(outside), "outside");
  EXPECT_FALSE(fsys::exists(box / "chosen/Moved" / name));
}

TEST(PartialFiles, APartialFileStaysLockedUntilItsGuardLetsGo) {
  const auto files = std::make_shared<PartialFiles>();
  Sandbox box;
  const fsys::path dest = box / "clip.mov";
  {
    auto created = create_partial(files, dest);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    // The lock is taken as the file is created, so a second lock on it is refused.
    EXPECT_EQ(fs::lock_existing(created->path).outcome, fs::LockOutcome::held_elsewhere);
    // The writes are done and their descriptor closed: verification and rename still come.
    created->file.close();
    // The lock outlives closing the write descriptor, so it is not held through that descriptor.
    EXPECT_EQ(fs::lock_existing(created->path).outcome, fs::LockOutcome::held_elsewhere);
    // The lock keeps the fresh file out of the sweep even though the guard's PartialFiles is not
    // passed to it.
    sweep(items_in(box.path()), [] { return std::chrono::system_clock::now(); });
    EXPECT_TRUE(fsys::exists(created->path));
    fsys::rename(created->path, dest);
    // The lock follows the file through the rename onto the destination.
    EXPECT_EQ(fs::lock_existing(dest).outcome, fs::LockOutcome::held_elsewhere);
    created->guard.disarm();
    EXPECT_EQ(fs::lock_existing(dest).outcome, fs::LockOutcome::locked) << "released once in place";
  }
  EXPECT_TRUE(fsys::exists(dest));
}

TEST(PartialFiles, SweepDecisionFollowsTheLockAndFallsBackToTheAge) {
  using namespace std::chrono;
  using fs::LockOutcome;
  struct Case {
    LockOutcome lock;
    system_clock::duration age;
    bool removable;
  };
  // A file that can be locked is always removable, whatever its age. One held elsewhere is never
  // removable. When locking cannot tell, only an age strictly over 3600 s counts, so exactly one
  // hour and a future modification time (a negative age) are kept.
  const std::vector<Case> cases = {
      {LockOutcome::locked, seconds(0), true},  // no running process holds it
      {LockOutcome::locked, -hours(1), true},
      {LockOutcome::locked, hours(2), true},
      {LockOutcome::held_elsewhere, seconds(0), false},
      {LockOutcome::held_elsewhere, hours(2), false},  // a running job, however slow
      {LockOutcome::cannot_tell, minutes(10), false},  // no lock support: the age decides
      {LockOutcome::cannot_tell, seconds(3600), false},
      {LockOutcome::cannot_tell, seconds(3600) + nanoseconds(1), true},
      {LockOutcome::cannot_tell, hours(2), true},
      {LockOutcome::cannot_tell, -hours(1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(partial_is_removable(c.lock, c.age), c.removable)
        << static_cast<int>(c.lock) << " age " << duration_cast<nanoseconds>(c.age).count()
        << " ns";
  }
}

// Where the file system cannot tell whether a partial file is held, only its age counts.
TEST(PartialFiles, SweepDeletesOnlyStalePartialFilesOfTheItemsFolders) {
  // now is fixed at 1.8e9 seconds, so every age below is exact.
  const auto files = std::make_shared<PartialFiles>();
  using namespace std::chrono;
  Sandbox box;
  const auto now = system_clock::time_point(seconds(1'800'000'000));
  struct Entry {
    std::string name;
    system_clock::duration age;
    bool survives;
  };
  // Only "<name>.<n>.quarlane-part" with a non-empty name and an all-digit n counts as a partial
  // file, and the age has to be strictly over one hour.
  const std::vector<Entry> entries = {
      {"old.mov.3.quarlane-part", hours(2), false},
      {"new.mov.4.quarlane-part", minutes(10), true},
      {"notes.quarlane-part.txt", hours(2), true},
      // Names of the user's that only end like a partial file: no "<name>.<n>" before it.
      {"notes.quarlane-part", hours(2), true},
      {"take.final.quarlane-part", hours(2), true},
      {"take.12a.quarlane-part", hours(2), true},
      {"take..quarlane-part", hours(2), true},
      {".7.quarlane-part", hours(2), true},
      {"exact.mov.5.quarlane-part", seconds(3600), true},
      {"just-over.mov.6.quarlane-part", seconds(3600) + nanoseconds(1), false},
      {"future.mov.7.quarlane-part", -hours(1), true},
      {"other.mov", hours(5), true},
      // A long name cut short to make room for the number and the suffix.
      {std::string(238, 'l') + ".10.quarlane-part", hours(2), false},
  };
  for (const auto& e : entries) {
    set_mtime(box.write("d/" + e.name, "x"), now - e.age);
  }
  // A folder with the suffix is never removed, however old it is.
  fsys::create_directories(box / "d/folder.quarlane-part");
  set_mtime(box / "d/folder.quarlane-part", now - hours(3));
  const auto running = box.write("d/running.mov.8.quarlane-part", "x");
  set_mtime(running, now - hours(3));
  // The guard puts running in the in-use set, which keeps it despite its age.
  auto guard = PartialFileGuard::create(files, running);
  // A stale partial file in a sub-folder is never looked at.
  set_mtime(box.write("d/sub/deep.mov.9.quarlane-part", "x"), now - hours(3));

  std::vector<CopyItem> items = {
      {"/a", std::nullopt, 1, std::nullopt, (box / "d/a.mov").string(), false},
      {"/b", std::nullopt, 1, std::nullopt, (box / "d/b.mov").string(), false},
      {"/c", std::nullopt, 1, std::nullopt, (box / "missing/c.mov").string(), false},
      {"/e", std::nullopt, 1, std::nullopt, "no-folder.mov", false},
      // A relative destination is refused by the copy: its folder is not swept either.
      {"/f", std::nullopt, 1, std::nullopt, "quarlane-sweep-relative/f.mov", false},
  };
  // This path is relative to the working directory and is removed after the sweep.
  const fsys::path relative_partial = "quarlane-sweep-relative/f.mov.11.quarlane-part";
  fsys::create_directories(relative_partial.parent_path());
  { std::ofstream(relative_partial) << "x"; }
  set_mtime(relative_partial, now - hours(3));
  sweep(
      items, [now] { return now; }, no_locks, {}, *files);
  EXPECT_TRUE(fsys::exists(relative_partial));
  fsys::remove_all(relative_partial.parent_path());

  for (const auto& e : entries) {
    EXPECT_EQ(fsys::exists(box / "d" / e.name), e.survives) << e.name;
  }
  EXPECT_TRUE(fsys::is_directory(box / "d/folder.quarlane-part"));
  EXPECT_TRUE(fsys::exists(running));
  EXPECT_TRUE(fsys::exists(box / "d/sub/deep.mov.9.quarlane-part"));
}

}  // namespace
}  // namespace quarlane::engine
