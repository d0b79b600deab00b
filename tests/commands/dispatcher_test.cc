/*
 * Tests the command dispatcher's handling of unknown command names, command bodies that throw, and
 * argument decoding errors, plus how cancel_transfers reaches running jobs. Each test builds a
 * test app around an EventRecorder, wraps it in CoreCalls and sends commands either with call,
 * which gives the answer directly, or with start, which gives an id to pass to wait or answered.
 * Cancellation tests add jobs to the dispatcher state's running_jobs and then check each job's
 * JobCancel.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "commands/core_calls.h"
#include "commands/dispatcher.h"
#include "support/gate.h"
#include "support/recording.h"

namespace quarlane::commands {
namespace {

// Members initialise in declaration order, so events must come before core, which is built from
// it, and dispatcher, a reference into core, must come after core.
struct DispatcherTest : ::testing::Test {
  testing::EventRecorder events;
  testing::CoreCalls core{testing::test_app(events)};
  Dispatcher& dispatcher = core.dispatcher();

  // The rejection text, decoded from its JSON string.
  std::string rejection(const std::string& command, Json args) {
    const auto answer = core.call(command, std::move(args));
    // A successful answer only records a failure here; the rejection text is still returned so the
    // caller's comparison also runs.
    EXPECT_FALSE(answer.ok) << command << " answered " << answer.text;
    return answer.rejection();
  }
};

TEST_F(DispatcherTest, names_that_are_not_commands_are_rejected_by_name) {
  // Each name must be echoed as given. For example, the empty name gives "Command " + "" + " not
  // found", which is "Command  not found" with two spaces.
  for (const std::string name : {"Cancel_transfers", "cancel-transfers", "", "sync", "x"}) {
    EXPECT_EQ(rejection(name, Json::object()), "Command " + name + " not found");
  }
}

// A command body that throws is a bug: the call is answered "internal error: …" and the bug
// is logged once, by the runtime's one handler of escaped exceptions, whatever was thrown.
// The body here throws from the application handle it asks for its folder.
TEST(DispatcherBugs, a_command_that_throws_is_answered_and_logged_once) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string answer;
  };
  // A std::exception contributes its what() text after "internal error: ". Any other thrown value,
  // such as the int 42, gives "unknown exception".
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("no home"); },
       "internal error: no home"},
      {"an exception of another type", [] { throw 42; }, "internal error: unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder and app per case keeps each case's captured stderr and bug count separate.
    testing::EventRecorder events;
    auto app = testing::test_app(events);
    app.app_data_dir = [thrower = c.thrower]() -> Result<std::filesystem::path, std::string> {
      thrower();
      return std::filesystem::path("/nowhere");
    };
    ::testing::internal::CaptureStderr();
    std::string log;
    {
      testing::CoreCalls core{std::move(app)};
      const auto answer = core.call("load_watch_dirs", Json::object());
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.rejection(), c.answer);
    }  // every task has ended and logged
    log = ::testing::internal::GetCapturedStderr();
    std::size_t bugs = 0;
    // Searching again from at + 1 counts each "bug: " once. For example, "bug: a\nbug: b" counts
    // 2.
    for (auto at = log.find("bug: "); at != std::string::npos; at = log.find("bug: ", at + 1)) {
      ++bugs;
    }
    EXPECT_EQ(bugs, 1u) << log;
  }
}

TEST_F(DispatcherTest, cancel_transfers_is_answered_inline_and_cancels_the_jobs_running_then) {
  auto& jobs = dispatcher.state().running_jobs;
  auto first = jobs.add();
  auto second = jobs.add();
  std::shared_ptr<engine::JobCancel> ended;
  {
    // gone's handle is destroyed when this block ends, before the cancel. ended keeps its
    // JobCancel alive so the check below can see that the cancel never reached it.
    auto gone = jobs.add();
    ended = gone.cancel();
  }
  std::optional<std::string> answer;
  // The resolver folds the answer into one string, so "ok:null" means success with a JSON null
  // text.
  Invocation call{"cancel_transfers", Json::object(), Resolver([&](bool ok, std::string text) {
                    answer = (ok ? "ok:" : "err:") + text;
                  })};
  // The answer must already be set when invoke_handler returns, which shows cancel_transfers runs
  // on the calling thread.
  EXPECT_TRUE(dispatcher.invoke_handler(call));
  ASSERT_TRUE(answer.has_value()) << "answered before invoke_handler returned";
  EXPECT_EQ(*answer, "ok:null");
  EXPECT_TRUE(first.cancel()->requested());
  EXPECT_TRUE(second.cancel()->requested());
  EXPECT_FALSE(ended->requested()) << "a job that has ended is no longer reached";
  // A job added after the cancel gets a JobCancel with no request on it.
  EXPECT_FALSE(jobs.add().cancel()->requested()) << "a job that starts later starts clear";
}

TEST_F(DispatcherTest, a_cancel_waiting_for_a_last_step_leaves_the_command_thread_free) {
  auto job = dispatcher.state().running_jobs.add();
  testing::Gate in_step;   // open: counts the step's arrival
  testing::Gate step_end;  // holds the step until the test has seen the listing's answer
  testing::Gate sent;      // open: counts the command thread's sends
  in_step.open();
  sent.open();
  bool landed = false;
  // land runs the step and reports whether it ran. The step announces itself and then blocks on
  // step_end, so the job is mid-step when the cancel comes.
  std::thread landing([&] {
    landed = job.cancel()->land([&] {
      in_step.pass();
      step_end.pass();
    });
  });
  // Nothing is sent until the step is under way, so the cancel always meets a running last step.
  ASSERT_TRUE(in_step.wait_for_arrivals(1));

  // The command thread sends the cancel and, right after it, a listing.
  int cancel = -1;
  int listing = -1;
  // If starting the cancel blocked until the step ended, sent would not be passed while step_end
  // stays closed.
  std::thread commands([&] {
    cancel = core.start("cancel_transfers", Json::object());
    listing = core.start("list_local", Json{{"path", "/"}});
    sent.pass();
  });
  const bool both_sent = sent.wait_for_arrivals(1);
  // Results are kept in bools rather than asserted, so step_end is always opened and both threads
  // joined. Destroying a joinable std::thread would call std::terminate.
  const bool listed = both_sent && core.wait(listing).ok;
  // answered checks without waiting. The cancel must stay unanswered until the last step ends.
  const bool cancel_answered_early = both_sent && core.answered(cancel);
  step_end.open();
  landing.join();
  commands.join();
  EXPECT_TRUE(both_sent) << "the command thread waited for the last step";
  EXPECT_TRUE(listed) << "the listing was not answered while the last step ran";
  EXPECT_FALSE(cancel_answered_early) << "the cancel answered while a last step was under way";
  EXPECT_EQ(core.wait(cancel).text, "null");
  EXPECT_TRUE(landed) << "a step under way before the cancel runs to its end";
  // Once cancelled, land refuses to start a step and returns false without calling it.
  EXPECT_FALSE(job.cancel()->land([] {})) << "no step starts after the cancel";
}

TEST_F(DispatcherTest, argument_errors_name_the_first_bad_key_in_decoding_order) {
  // Each case expects only the first failing key in decoding order. For example,
  // provider_list_folder gets path and provider but no skipMetadata, so skipMetadata is named.
  // Variant names match case-sensitively, so "Dropbox" fails. -3 and 1.5 fail as u64. A
  // five-element array fails against CopyItem's seven.
  const struct {
    std::string command;
    Json args;
    std::string text;
  } cases[] = {
      {"provider_list_folder",
       {{"path", ""}, {"provider", "dropbox"}},
       "invalid args `skipMetadata` for command `provider_list_folder`: command "
       "provider_list_folder missing required key skipMetadata"},
      {"sync_dir", Json::object(),
       "invalid args `remotePath` for command `sync_dir`: command sync_dir missing required key "
       "remotePath"},
      {"provider_account",
       {{"provider", "gdrive"}},
       "invalid args `provider` for command `provider_account`: unknown variant `gdrive`, expected "
       "one of `dropbox`, `onedrive`, `frameio`"},
      {"provider_account",
       {{"provider", "Dropbox"}},
       "invalid args `provider` for command `provider_account`: unknown variant `Dropbox`, "
       "expected one of `dropbox`, `onedrive`, `frameio`"},
      {"list_local",
       {{"path", nullptr}},
       "invalid args `path` for command `list_local`: invalid type: null, expected a string"},
      {"provider_latest_cursor",
       {{"remotePath", "/a"}, {"recursive", "yes"}},
       "invalid args `recursive` for command `provider_latest_cursor`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"start_copy",
       {{"items", Json::object()}},
       "invalid args `items` for command `start_copy`: invalid type: map, expected a sequence"},
      {"start_copy",
       {{"items", Json::array({Json::array({"/a", nullptr, 1, nullptr, "/tmp/a"})})}},
       "invalid args `items` for command `start_copy`: invalid length 5, expected struct CopyItem "
       "with 7 elements"},
      {"start_copy",
       {{"items", Json::array({{{"remote_path", "/a"}, {"size", -3}}})}},
       "invalid args `items` for command `start_copy`: invalid value: integer `-3`, expected u64"},
      {"start_copy",
       {{"items", Json::array()}, {"options", {{"connections", 2}, {"chunk_size", 1.5}}}},
       "invalid args `options` for command `start_copy`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"start_copy",
       {{"items", Json::array()},
        {"options", {{"connections", 2}, {"chunk_size", 4}, {"verify", true}}}},
       "invalid args `options` for command `start_copy`: missing field `archive_tpl`"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(c.command, c.args), c.text) << c.command;
}

TEST_F(DispatcherTest, a_bytes_payload_is_rejected_for_the_first_key) {
  // A bytes payload has no keys, so decoding fails at the first expected key, path.
  const auto answer = core.wait(core.start("probe_media", RawBytes{"\x01\x02"}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.rejection(),
            "invalid args `path` for command `probe_media`: command probe_media expected a value "
            "for key path but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, extra_keys_and_any_value_for_dirs_pass_decoding) {
  // Decoding succeeds; the answer is whatever the body gives, never an argument error.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"save_watch_dirs", {{"dirs", nullptr}, {"extra", 1}}},
           {"list_local", {{"path", "/"}, {"unused", true}}},
       }) {
    // Only the absence of "invalid args" is checked. A null dirs and unknown keys must pass
    // decoding, whatever the body then answers.
    const auto answer = core.call(command, args);
    if (!answer.ok) {
      EXPECT_EQ(answer.text.find("invalid args"), std::string::npos)
          << command << ": " << answer.text;
    }
  }
}

}  // namespace
}  // namespace quarlane::commands
