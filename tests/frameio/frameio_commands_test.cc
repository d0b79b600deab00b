// The Frame.io share commands through the dispatcher, against a loopback GraphQL service,
// with the share file in a sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "commands/core_calls.h"
#include "commands/dispatcher.h"
#include "frameio/fake_frameio.h"
#include "platform/replace_fault.h"
#include "remote/operations.h"
#include "sessions/frameio_session.h"
#include "sessions/frameio_shares.h"
#include "support/gate.h"
#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"

namespace quarlane::sessions {
namespace {

using testing::FakeFrameio;
using testing::Reply;
using testing::Sandbox;

// Builds the app so that GraphQL calls go to the loopback fake, retry pauses go to a recording
// sleeper instead of real waits, and file replacement passes through the faults seam, which is how
// later tests fail a save at a chosen step.
platform::AppHandle app_for(testing::EventRecorder& events, const std::filesystem::path& data,
                            const FakeFrameio& fake, const testing::RecordingSleeper& sleeper,
                            testing::ReplaceFaults& faults) {
  auto app = testing::test_app(events, data);
  app.endpoints.set(platform::kFrameioGraphqlUrl, fake.graphql_url());
  app.sleeper = testing::RecordingSleeper(sleeper).sleeper();
  app.replace_fault = faults.seam();
  return app;
}

// The smallest reply to the share lookup. The tests show that the account id comes from the link's
// share segment ("abc", "zzz"), not from this "x". The name becomes the share's saved name.
std::string share_answer(const std::string& name) {
  return Json{{"data", {{"share", {{"id", "x"}, {"name", name}}}}}}.dump();
}

// The members are initialised in the order they are declared, so fake, sandbox, events, sleeper
// and faults must stay above core, whose initialiser reads them. dispatcher must stay below core,
// because it binds to core's dispatcher.
class FrameioCommands : public ::testing::Test {
 protected:
  FrameioCommands() {
    // set_reply empties the queue for this operation, so every later lookup answers "Dailies"
    // until a test replaces it.
    fake.set_reply("GetShareForShareReview", Reply{200, share_answer("Dailies")});
  }
  // The answer as text; a rejection as "!" and its text.
  std::string call(const std::string& command, Json args = Json::object()) {
    const auto answer = core.call(command, std::move(args));
    return answer.ok ? answer.text : "!" + answer.rejection();
  }
  std::filesystem::path file() const { return sandbox / "app" / "frameio_shares.json"; }
  std::string saved() const { return Sandbox::read(file()); }
  // Copies the dispatcher's in-memory Frame.io state while holding its lock. run_task drives the
  // coroutine to completion, so the copy is taken synchronously.
  provider::FrameioState memory() {
    return testing::run_task([this]() -> Task<provider::FrameioState> {
      co_return *co_await dispatcher.state().frameio_state.lock();
    }());
  }

  FakeFrameio fake;
  Sandbox sandbox;
  testing::EventRecorder events;
  testing::RecordingSleeper sleeper;
  testing::ReplaceFaults faults;
  testing::CoreCalls core{app_for(events, sandbox / "app", fake, sleeper, faults)};
  commands::Dispatcher& dispatcher = core.dispatcher();
};

TEST_F(FrameioCommands, adding_a_link_without_a_scheme_saves_the_resolved_link_in_exact_form) {
  EXPECT_EQ(call("frameio_add_share", {{"link", "  f.example/share/abc "}}),
            R"({"link":"https://f.example/share/abc","name":"Dailies"})");
  fake.set_reply("GetShareForShareReview", Reply{200, share_answer("Second \u00e9")});
  EXPECT_EQ(call("frameio_add_share", {{"link", "https://f.example/share/def/f1"}}),
            R"({"link":"https://f.example/share/def/f1","name":"Second é"})");
  EXPECT_EQ(saved(),
            "{\n"
            "  \"shares\": [\n"
            "    {\n"
            "      \"link\": \"https://f.example/share/abc\",\n"
            "      \"name\": \"Dailies\"\n"
            "    },\n"
            "    {\n"
            "      \"link\": \"https://f.example/share/def/f1\",\n"
            "      \"name\": \"Second é\"\n"
            "    }\n"
            "  ],\n"
            "  \"active\": \"https://f.example/share/def/f1\"\n"
            "}");
  // The share id sent is the path segment after "/share/", here "abc" for the first add.
  const auto lookup = fake.bodies("GetShareForShareReview");
  ASSERT_EQ(lookup.size(), 2u);
  EXPECT_EQ(lookup[0]["variables"]["shareId"], "abc");
  // requests()[0] is the first add's lookup. Its share-authentication header must carry the
  // encoded share id shown.
  EXPECT_EQ(fake.graphql.requests()[0].header("x-frameio-share-authentication"), "YWJj");
  // Only the target file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox / "app"), {}), 1);
}

TEST_F(FrameioCommands, a_link_is_listed_once_however_it_was_typed_after_normalising) {
  call("frameio_add_share", {{"link", "f.example/share/abc"}});
  fake.set_reply("GetShareForShareReview", Reply{200, share_answer("Renamed")});
  EXPECT_EQ(call("frameio_add_share", {{"link", "https://f.example/share/abc"}}),
            R"({"link":"https://f.example/share/abc","name":"Renamed"})");
  call("frameio_add_share", {{"link", "http://f.example/share/abc"}});
  const auto state = memory();
  ASSERT_EQ(state.shares.size(), 2u);
  EXPECT_EQ(state.shares[0], (provider::FrameioShare{"https://f.example/share/abc", "Dailies"}));
  EXPECT_EQ(state.shares[1].link, "http://f.example/share/abc");
  EXPECT_EQ(state.active, "http://f.example/share/abc");
}

// Each service refusal maps to a fixed rejection text, for both adding and selecting. Neither
// command writes the file or alters memory, which is checked at the end against the
// default-constructed state.
TEST_F(FrameioCommands, a_share_the_service_refuses_changes_and_saves_nothing) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"errors":[{"code":"UNAUTHENTICATED"}]})", "!share not accessible (private or expired)"},
      {R"({"errors":[{"code":"PERMISSION_DENIED"}]})",
       "!share not accessible (private or expired)"},
      {R"({"errors":[{"code":"NOT_FOUND","message":"no share"}]})", "!not found: no share"},
  };
  for (const auto& [answer, rejection] : cases) {
    fake.set_reply("GetShareForShareReview", Reply{200, answer});
    EXPECT_EQ(call("frameio_add_share", {{"link", "f.example/share/abc"}}), rejection);
    EXPECT_EQ(call("frameio_set_active", {{"link", "f.example/share/abc"}}), rejection);
  }
  // The first 15 characters are exactly "!network error:", so any transport failure text after
  // that prefix is accepted.
  EXPECT_EQ(call("frameio_add_share", {{"link", "http://127.0.0.1:1/nothing"}}).substr(0, 15),
            "!network error:");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(memory(), provider::FrameioState{});
}

// Selecting an unlisted link makes it active but does not add it to shares. The answer has the
// account shape: account_id is the share segment "zzz", and email and display_name both hold the
// looked-up name.
TEST_F(FrameioCommands, selecting_makes_any_share_active_without_listing_it) {
  call("frameio_add_share", {{"link", "f.example/share/abc"}});
  fake.set_reply("GetShareForShareReview", Reply{200, share_answer("Other")});
  EXPECT_EQ(
      call("frameio_set_active", {{"link", "f.example/share/zzz"}}),
      R"({"account_id":"zzz","email":"Other","display_name":"Other","root_namespace_id":null})");
  const auto state = memory();
  EXPECT_EQ(state.shares.size(), 1u);
  EXPECT_EQ(state.active, "https://f.example/share/zzz");
  EXPECT_EQ(parse_frameio_shares(saved()), state);
}

// Each removal answers with the whole new state as JSON, which is then compared with the file.
// Trace: a, b and c are added, so c is active. Removing c leaves {a, b} and moves active to the
// first remaining link, a. Removing b keeps a active. Removing a leaves active null.
TEST_F(FrameioCommands, removing_the_active_share_makes_the_first_remaining_one_active) {
  for (const char* link : {"f.example/share/a", "f.example/share/b", "f.example/share/c"}) {
    call("frameio_add_share", {{"link", link}});
  }
  const std::string a = "https://f.example/share/a", b = "https://f.example/share/b",
                    c = "https://f.example/share/c";
  struct Step {
    std::string link;
    std::vector<std::string> shares;
    std::optional<std::string> active;
  };
  // A link that is absent, or typed without its scheme, matches nothing, so the list and the
  // active link stay as they were.
  const Step steps[] = {
      {"f.example/share/c", {a, b, c}, c},  // typed differently: nothing removed
      {"https://f.example/share/zzz", {a, b, c}, c},
      {c, {a, b}, a},
      {b, {a}, a},
      {a, {}, std::nullopt},
  };
  for (const auto& step : steps) {
    const auto answer = call("frameio_remove_share", {{"link", step.link}});
    const auto state = parse_frameio_shares(answer);
    ASSERT_TRUE(state) << answer;
    std::vector<std::string> links;
    for (const auto& s : state->shares) links.push_back(s.link);
    EXPECT_EQ(links, step.shares) << step.link;
    EXPECT_EQ(state->active, step.active) << step.link;
    EXPECT_EQ(parse_frameio_shares(saved()), state) << step.link;
  }
  EXPECT_EQ(saved(), "{\n  \"shares\": [],\n  \"active\": null\n}");
}

// Before each case an add leaves memory non-empty, so a load that yields the empty state is seen
// to replace memory. Unknown members are dropped, and an active link need not be listed. A
// byte-order mark, truncation, empty text, a missing shares member, a share without a name, a
// non-string active value or a repeated key each reject the whole file.
TEST_F(FrameioCommands, a_file_that_is_not_a_whole_share_list_loads_as_the_empty_state) {
  const std::string good = R"({"shares":[{"link":"L","name":"N"}],"active":"L"})";
  // Counting the outer object, the first deep case nests 512 levels and loads with x dropped. The
  // second nests 513 levels and fails.
  const std::pair<std::string, std::string> cases[] = {
      {good, R"({"shares":[{"link":"L","name":"N"}],"active":"L"})"},
      {R"({"shares":[{"link":"L","name":"N","x":1}],"other":2})",
       R"({"shares":[{"link":"L","name":"N"}],"active":null})"},
      {R"({"shares":[],"active":"gone"})", R"({"shares":[],"active":"gone"})"},
      {"\xEF\xBB\xBF" + good, R"({"shares":[],"active":null})"},
      {good.substr(0, 30), R"({"shares":[],"active":null})"},
      {"", R"({"shares":[],"active":null})"},
      {R"({"active":"L"})", R"({"shares":[],"active":null})"},
      {R"({"shares":[{"link":"L"}]})", R"({"shares":[],"active":null})"},
      {R"({"shares":[],"active":5})", R"({"shares":[],"active":null})"},
      {R"({"shares":[],"shares":[]})", R"({"shares":[],"active":null})"},
      // A member nested past 512 levels makes the whole file unreadable.
      {R"({"shares":[{"link":"L","name":"N"}],"x":)" + std::string(511, '[') +
           std::string(511, ']') + "}",
       R"({"shares":[{"link":"L","name":"N"}],"active":null})"},
      {R"({"shares":[{"link":"L","name":"N"}],"x":)" + std::string(512, '[') +
           std::string(512, ']') + "}",
       R"({"shares":[],"active":null})"},
  };
  for (const auto& [content, expected] : cases) {
    call("frameio_add_share", {{"link", "f.example/share/inmemory"}});
    sandbox.write("app/frameio_shares.json", content);
    EXPECT_EQ(call("frameio_load"), expected) << content;
    EXPECT_EQ(to_json_text(provider::to_json(memory())), expected) << content;
    EXPECT_EQ(saved(), content) << "load never writes";
  }
  std::filesystem::remove(file());
  EXPECT_EQ(call("frameio_load"), R"({"shares":[],"active":null})");
}

// The umask is set to 0, so the modes observed come from the save code and not from the process
// mask. The destructor restores the old mask when the test ends.
TEST_F(FrameioCommands, saved_files_and_the_folder_they_live_in_are_private_to_the_user) {
  namespace fs = std::filesystem;
  // Whatever the umask lets through, and also over a file that others could read.
  struct OpenUmask {
    mode_t old = ::umask(0);
    ~OpenUmask() { ::umask(old); }
  } open_umask;
  struct Case {
    const char* command;
    Json args;
    const char* file;
  };
  // The repeated watch_dirs save rewrites a file that already exists. This shows that an existing
  // file's mode is narrowed too, not only the mode of a newly created file.
  const Case cases[] = {
      {"save_watch_dirs", {{"dirs", Json::array()}}, "watch_dirs.json"},
      {"frameio_add_share", {{"link", "f.example/share/abc"}}, "frameio_shares.json"},
      {"save_watch_dirs", {{"dirs", Json::array()}}, "watch_dirs.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The existing file is widened to 0777 first, so the 0600 check below proves that the save
    // reset its mode.
    if (fs::exists(sandbox / "app" / c.file)) {
      fs::permissions(sandbox / "app" / c.file, fs::perms::all);
    }
    EXPECT_NE(call(c.command, c.args).substr(0, 1), "!");
    EXPECT_EQ(fs::status(sandbox / "app").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(sandbox / "app" / c.file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// A regular file named "app" blocks creating the folder, so both saves fail. The in-memory change
// still applies: the add leaves its link active, and the remove empties shares.
TEST_F(FrameioCommands, a_failed_save_rejects_with_the_system_text_and_keeps_the_change) {
  sandbox.write("app", "a file where the folder should be");
  EXPECT_EQ(call("frameio_add_share", {{"link", "f.example/share/abc"}}).substr(0, 1), "!");
  EXPECT_EQ(memory().active, "https://f.example/share/abc");
  const auto text = call("frameio_remove_share", {{"link", "https://f.example/share/abc"}});
  // The rejection carries the system message followed by "(os error N)".
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  EXPECT_TRUE(memory().shares.empty());
}

// A fault is injected at the step that creates the temporary file and then at the rename step. The
// rejection text is the system message with its errno, old bytes stay on disk, and the folder
// holds only the target file afterwards.
TEST_F(FrameioCommands, a_failed_save_over_the_file_keeps_its_bytes_and_leaves_no_temporary_file) {
  call("frameio_add_share", {{"link", "f.example/share/a"}});
  call("frameio_add_share", {{"link", "f.example/share/b"}});
  const std::string old_bytes = saved();
  const struct {
    platform::ReplaceStep step;
    int error;
    const char* text;
  } cases[] = {
      {platform::ReplaceStep::Create, EACCES, "!Permission denied (os error 13)"},
      {platform::ReplaceStep::Rename, EIO, "!Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fault is installed for this case: it fails the given step for this target with the given
    // errno.
    testing::ReplaceFaultScope fault(faults, testing::fail_at(c.step, file(), c.error));
    EXPECT_EQ(call("frameio_remove_share", {{"link", "https://f.example/share/a"}}), c.text);
    EXPECT_EQ(saved(), old_bytes);
    const auto folder = file().parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
        << "no temporary file is left behind";
  }
  // After two failed saves, memory still holds only b, because each removal of a applied in memory
  // before its save failed.
  EXPECT_EQ(memory().shares.size(), 1u) << "the removal stays in memory";
}

// The first removal's save is parked at its rename step while it holds the registry lock. The
// second removal, started meanwhile, runs only after the gate opens. The file must end with the
// state after both removals, not the older list.
TEST_F(FrameioCommands, of_two_overlapping_changes_the_newer_list_ends_on_disk) {
  for (const char* link : {"f.example/share/a", "f.example/share/b", "f.example/share/c"}) {
    call("frameio_add_share", {{"link", link}});
  }
  // The first save is held after writing its temporary file, under the registry's lock.
  testing::Gate first_written;
  std::atomic<int> saves{0};
  testing::ReplaceFaultScope fault(
      faults, [&](platform::ReplaceStep step, const std::filesystem::path& target) {
        // Only the first rename of the shares file waits at the gate; later renames pass straight
        // through. Returning an empty error_code lets each step succeed.
        if (step == platform::ReplaceStep::Rename && target == file() && saves++ == 0)
          first_written.pass();
        return std::error_code();
      });
  const int first = core.start("frameio_remove_share", Json{{"link", "https://f.example/share/a"}});
  ASSERT_TRUE(first_written.wait_for_arrivals(1));
  // This confirms the lock is held across the save, which is what serialises the second removal
  // behind the first.
  EXPECT_TRUE(dispatcher.state().frameio_state.is_locked()) << "a save holds the registry";
  const int second =
      core.start("frameio_remove_share", Json{{"link", "https://f.example/share/b"}});
  first_written.open();
  EXPECT_TRUE(core.wait(first).ok);
  EXPECT_TRUE(core.wait(second).ok);
  // c was active as the last link added, and removing a and b never touched it, so c remains the
  // only share and stays active.
  const std::string c = "https://f.example/share/c";
  EXPECT_EQ(saved(), "{\n  \"shares\": [\n    {\n      \"link\": \"" + c +
                         "\",\n      \"name\": \"Dailies\"\n    }\n  ],\n  \"active\": \"" + c +
                         "\"\n}");
  EXPECT_EQ(parse_frameio_shares(saved()), memory());
}

// Account errors are mapped differently from the add command's errors: UNAUTHENTICATED becomes
// "not authenticated", and NOT_FOUND becomes "path not found". Any other code is reported with the
// operation name, the code and the message.
TEST_F(FrameioCommands, the_account_is_the_active_share_or_null) {
  const Json args = {{"provider", "frameio"}};
  EXPECT_EQ(call("provider_account", args), "null");
  call("frameio_add_share", {{"link", "f.example/share/abc"}});
  EXPECT_EQ(
      call("provider_account", args),
      R"({"account_id":"abc","email":"Dailies","display_name":"Dailies","root_namespace_id":null})");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"errors":[{"code":"UNAUTHENTICATED"}]})", "!not authenticated"},
      {R"({"errors":[{"code":"NOT_FOUND","message":"gone"}]})", "!path not found: gone"},
      {R"({"errors":[{"code":"BAD","message":"m"}]})",
       "!provider API error: GetShareForShareReview: BAD m"},
  };
  for (const auto& [answer, rejection] : cases) {
    fake.set_reply("GetShareForShareReview", Reply{200, answer});
    EXPECT_EQ(call("provider_account", args), rejection);
  }
}

// Disconnecting writes active as null but keeps all three shares. Listing then rejects because no
// share is selected.
TEST_F(FrameioCommands, disconnecting_keeps_the_shares_and_saves_no_active_share) {
  for (const char* link : {"f.example/share/a", "f.example/share/b", "f.example/share/c"}) {
    call("frameio_add_share", {{"link", link}});
  }
  call("frameio_set_active", {{"link", "f.example/share/b"}});
  EXPECT_EQ(call("provider_disconnect", {{"provider", "frameio"}}), "null");
  const auto state = parse_frameio_shares(saved());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->shares.size(), 3u);
  EXPECT_EQ(state->active, std::nullopt);
  EXPECT_EQ(call("provider_list_folder",
                 {{"path", ""}, {"skipMetadata", false}, {"provider", "frameio"}}),
            "!No Frame.io share selected — add a share link first.");
}

class FrameioSession : public FrameioCommands {
 protected:
  // A three-level tree is built: root holds A (fa) and top.mov; fa holds B (fb) and .DS_Store; fb
  // holds deep.wav. Sizes are given as the number 4096, the string "6" and the string "+12", to
  // exercise parsing of string sizes.
  FrameioSession() {
    fake.folder("", Json::array({FakeFrameio::node("fa", "A", true),
                                 FakeFrameio::node("x1", "top.mov", false, 4096)}));
    fake.folder("fa", Json::array({FakeFrameio::node("fb", "B", true),
                                   FakeFrameio::node("x2", ".DS_Store", false, "6")}));
    fake.folder("fb", Json::array({FakeFrameio::node("x3", "deep.wav", false, "+12")}));
    call("frameio_add_share", {{"link", "f.example/share/abc"}});
  }
  std::string list(const std::string& path, bool skip_metadata = false) {
    return call("provider_list_folder",
                {{"path", path}, {"skipMetadata", skip_metadata}, {"provider", "frameio"}});
  }
  // Builds the provider client from the dispatcher's app and state. The EXPECT records a failure,
  // and the dereference follows it.
  remote::ProviderClient session() {
    auto client = testing::run_task(frameio_provider_session(dispatcher.app(), dispatcher.state()));
    EXPECT_TRUE(client);
    return *client;
  }
};

// Paths are resolved by name one segment at a time from the root folder ids. "+12" is listed as
// 12. With skipMetadata true, .DS_Store is left out of /A. An unknown segment is rejected naming
// that segment.
TEST_F(FrameioSession, folders_are_listed_by_name_with_copy_ready_ids_and_sizes) {
  EXPECT_EQ(
      list(""),
      R"([{"path":"/A","id":"fa","name":"A","kind":"folder","size":null,"content_hash":null,"modified":null},)"
      R"({"path":"/top.mov","id":"x1","name":"top.mov","kind":"file","size":4096,"content_hash":null,"modified":null}])");
  EXPECT_EQ(
      list("/A/B"),
      R"([{"path":"/A/B/deep.wav","id":"x3","name":"deep.wav","kind":"file","size":12,"content_hash":null,"modified":null}])");
  EXPECT_EQ(
      list("/A", true),
      R"([{"path":"/A/B","id":"fb","name":"B","kind":"folder","size":null,"content_hash":null,"modified":null}])");
  EXPECT_EQ(list("/A/C"), "!path not found: folder 'C'");
  const auto bodies = fake.bodies("GetShareAssets");
  EXPECT_EQ(bodies.back()["variables"]["shareId"], "abc");
}

// Entries come back level by level: the root's entries first, then A's children, then B's child.
// .DS_Store is included because this call does not skip metadata.
TEST_F(FrameioSession, a_recursive_listing_through_the_session_reaches_every_folder) {
  auto entries = testing::run_task(remote::list_folder(session(), "", true));
  ASSERT_TRUE(entries);
  std::vector<std::string> paths;
  for (const auto& e : *entries) paths.push_back(e.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/A", "/top.mov", "/A/B", "/A/.DS_Store", "/A/B/deep.wav"}));
}

// The first address lookup answers /expired, which returns 403. The client looks up again, gets
// /fresh after one 200 ms wait, and the fake keeps its last queued reply. The fake serves bytes a
// through b inclusive, so range 2–5 of "abcdefghij" is "cdef". The second range reuses /fresh, so
// there are only two lookups.
TEST_F(FrameioSession, ranges_come_from_signed_addresses_that_are_renewed_after_a_403) {
  fake.reply(
      "GetAssetsForDownload",
      Reply{200,
            Json{{"data",
                  {{"assets",
                    {{{"media",
                       {{"original", {{"downloadUrl", fake.storage.origin() + "/expired"}}}}}}}}}}}
                .dump()});
  fake.reply(
      "GetAssetsForDownload",
      Reply{200,
            Json{{"data",
                  {{"assets",
                    {{{"media",
                       {{"original", {{"downloadUrl", fake.storage.origin() + "/fresh"}}}}}}}}}}}
                .dump()});
  fake.storage_reply("/expired", Reply{403, ""});
  fake.stored_file("/fresh", "abcdefghij");
  const auto client = session();
  auto first = testing::run_task(remote::download_range(client, "x1", 2, 5));
  ASSERT_TRUE(first) << display_text(first.error());
  EXPECT_EQ(*first, "cdef");
  auto second = testing::run_task(remote::download_range(client, "x1", 6, 9));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "ghij");
  EXPECT_EQ(fake.count("GetAssetsForDownload"), 2u);
  EXPECT_EQ(sleeper.waits(),
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200)});
}

// Each pause is 200 ms longer than the one before. After the fifth pause, the failure text reports
// the final HTTP 503 status.
TEST_F(FrameioSession, five_unavailable_answers_wait_the_fixed_delays_then_fail) {
  fake.download_url("x1", fake.storage.origin() + "/busy");
  fake.storage_reply("/busy", Reply{503, "try later"});
  auto result = testing::run_task(remote::download_range(session(), "x1", 0, 9));
  ASSERT_FALSE(result);
  EXPECT_EQ(display_text(result.error()), "provider API error: HTTP 503 Service Unavailable");
  using std::chrono::milliseconds;
  EXPECT_EQ(sleeper.waits(),
            (std::vector<milliseconds>{milliseconds(200), milliseconds(400), milliseconds(600),
                                       milliseconds(800), milliseconds(1000)}));
}

// An app with no data folder has no shares path. Saving reports the same "unknown path" text
// rather than writing anywhere.
TEST(FrameioSharesFile, without_an_application_data_folder_the_path_is_unknown) {
  testing::EventRecorder events;
  const auto app = testing::test_app(events);
  EXPECT_EQ(frameio_shares_path(app).error(), "unknown path");
  auto saved = testing::run_task(save_frameio_shares(app, provider::FrameioState{}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "unknown path");
}

}  // namespace
}  // namespace quarlane::sessions
