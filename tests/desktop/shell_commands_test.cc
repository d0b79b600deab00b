/*
 * Runs named commands through parse_shell_command and run_shell_command, with a fixture whose
 * ShellPorts stubs record what reached them and resolve with null. The fixture's run builds a
 * context from the app configuration, its listeners and those ports, and turns the resolver's
 * callback into an ok flag and parsed JSON. Each test then checks the answer and which port, if
 * any, was reached, so a refusal is shown to leave every port untouched.
 */
#include "desktop/shell_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarlane::desktop {
namespace {

struct Answer {
  bool ok = false;
  Json value;  // the resolution, or the rejection text
};

// The shell's command table with ports that record what reached them.
class ShellCommands : public ::testing::Test {
 protected:
  // Every port that takes a resolver answers at once with the JSON text null, so a command that
  // reaches its port succeeds right away; tests tell ports apart only by the fields they record.
  ShellCommands() {
    ports_.window = [this](WindowOp op, commands::Resolver resolver) {
      window_ops_.push_back(op);
      resolver.resolve("null");
    };
    ports_.pick = [this](PickerOptions options, commands::Resolver resolver) {
      picked_ = std::move(options);
      resolver.resolve("null");
    };
    // Opening a URL always succeeds here, so a refused open_url can only come from the command's
    // own check.
    ports_.open_url = [](const std::string&) -> Result<void, std::string> { return {}; };
    ports_.emit = [this](const std::string& event, std::string payload) {
      emitted_.emplace_back(event, std::move(payload));
    };
    ports_.check_update = [](commands::Resolver resolver) { resolver.resolve("null"); };
    ports_.install_update = [this](std::optional<std::uint64_t> channel,
                                   commands::Resolver resolver) {
      channel_ = channel;
      resolver.resolve("null");
    };
    ports_.restart = [this] { restarted_ = true; };
  }

  // Arguments default to an empty JSON object; a RawBytes argument lets a test send a body that is
  // not JSON at all.
  Answer run(const std::string& name,
             std::variant<Json, commands::RawBytes> args = Json::object()) {
    Answer answer;
    // A new context is built for each call, but listeners_ and ports_ are fixture members, so
    // listeners added by one run stay visible to the next run and to the test.
    ShellCommandContext context{app_config(), listeners_, ports_};
    const auto command = parse_shell_command(name);
    // Every name passed to run must parse, including names that are refused later: refusal by
    // capability or by the table happens inside run_shell_command, not during parsing.
    EXPECT_TRUE(command) << name;
    run_shell_command(context, name, *command, args,
                      commands::Resolver([&answer](bool ok, std::string text) {
                        // The resolver's text is always parsed as JSON, so a rejection arrives as
                        // a JSON string and a success value such as null or a number keeps its
                        // type.
                        answer = {ok, Json::parse(text)};
                      }));
    return answer;
  }

  EventListeners listeners_;
  ShellPorts ports_;
  std::vector<WindowOp> window_ops_;
  std::optional<PickerOptions> picked_;
  std::vector<std::pair<std::string, std::string>> emitted_;
  std::optional<std::uint64_t> channel_;
  bool restarted_ = false;
};

// Two kinds of refusal, told apart by their text: commands the capability does not grant on window
// "main", and a name the table does not have.
TEST_F(ShellCommands, CommandsOutsideTheCapabilityOrTheTableAreRefusedByName) {
  const struct {
    const char* name;
    const char* rejection;
  } cases[] = {
      {"plugin:process|exit",
       "plugin:process|exit not allowed on window \"main\" by the application's capability"},
      {"plugin:window|unminimize",
       "plugin:window|unminimize not allowed on window \"main\" by the application's capability"},
      {"plugin:fs|read_file",
       "plugin:fs|read_file not allowed on window \"main\" by the application's capability"},
      {"plugin:updater|download", "Command plugin:updater|download not found"},
  };
  for (const auto& c : cases) {
    const Answer answer = run(c.name);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, c.rejection) << c.name;
  }
  // None of the refused commands may reach the window port.
  EXPECT_TRUE(window_ops_.empty());
}

// A missing or null label counts as the main window. Another label is refused as not found, and a
// label that is not a string fails argument parsing.
TEST_F(ShellCommands, WindowCommandsReachTheMainWindowOnly) {
  const struct {
    const char* name;
    Json args;
    std::optional<WindowOp> op;  // nothing: refused
    const char* rejection;
  } cases[] = {
      {"plugin:window|minimize", {{"label", "main"}}, WindowOp::minimize, ""},
      {"plugin:window|toggle_maximize", Json::object(), WindowOp::toggle_maximize, ""},
      {"plugin:window|internal_toggle_maximize",
       {{"label", "main"}},
       WindowOp::toggle_maximize,
       ""},
      {"plugin:window|start_dragging", {{"label", "main"}}, WindowOp::start_dragging, ""},
      {"plugin:window|internal_hide_tooltip", {{"label", "main"}}, WindowOp::hide_tooltip, ""},
      {"plugin:window|internal_allow_tooltip", {{"label", "main"}}, WindowOp::allow_tooltip, ""},
      {"plugin:window|hide", {{"label", nullptr}}, WindowOp::hide, ""},
      {"plugin:window|hide", {{"label", "other"}}, std::nullopt, "window not found: other"},
      {"plugin:window|show",
       {{"label", 7}},
       std::nullopt,
       "invalid args `label` for command `plugin:window|show`: "},
  };
  for (const auto& c : cases) {
    window_ops_.clear();
    const Answer answer = run(c.name, c.args);
    if (c.op) {
      EXPECT_TRUE(answer.ok) << c.name << " " << answer.value;
      EXPECT_EQ(window_ops_, std::vector<WindowOp>{*c.op}) << c.name;
    } else {
      EXPECT_FALSE(answer.ok) << c.name;
      EXPECT_TRUE(window_ops_.empty()) << c.name;
      // Rejections here are matched only by prefix, because the text after the argument name's
      // colon is not fixed by these cases.
      EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.rejection))
          << c.name << ": " << answer.value;
    }
  }
}

// Three cases lack a required key, one has a url the opener refuses, and one sends raw bytes where
// a JSON object is needed. Each message names the command and, where it applies, the argument.
TEST_F(ShellCommands, AMissingOrRawArgumentIsRejectedWithTheArgumentError) {
  const struct {
    const char* name;
    std::variant<Json, commands::RawBytes> args;
    const char* rejection;
  } cases[] = {
      {"plugin:event|listen", Json{{"event", "transfer-progress"}},
       "invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen "
       "missing required key handler"},
      {"plugin:event|unlisten", Json{{"eventId", 3}},
       "invalid args `event` for command `plugin:event|unlisten`: command plugin:event|unlisten "
       "missing required key event"},
      {"plugin:opener|open_url", Json::object(),
       "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url "
       "missing required key url"},
      {"plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}},
       "not allowed to open url file:///etc/passwd"},
      {"plugin:app|version", commands::RawBytes{"abc"},
       "invalid args for command `plugin:app|version`: expected a JSON object"},
  };
  for (const auto& c : cases) {
    const Answer answer = run(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, c.rejection) << c.name;
  }
}

TEST_F(ShellCommands, ListenersAreAddedRemovedAndReachedByThePagesOwnEvents) {
  // listen answers with the new listener's id as an unsigned number, which unlisten later takes as
  // eventId; the handler 9 is stored with the target.
  const Answer listened = run("plugin:event|listen", Json{{"event", "ping"}, {"handler", 9}});
  ASSERT_TRUE(listened.ok);
  ASSERT_TRUE(listened.value.is_number_unsigned());
  ASSERT_EQ(listeners_.targets("ping").size(), 1u);
  EXPECT_EQ(listeners_.targets("ping")[0].handler, 9u);

  // emit passes its payload on as compact JSON text, and emit_to with no payload emits the text
  // null, as the expected pairs show.
  EXPECT_TRUE(run("plugin:event|emit", Json{{"event", "ping"}, {"payload", {{"n", 1}}}}).ok);
  EXPECT_TRUE(run("plugin:event|emit_to", Json{{"event", "ping"}}).ok);
  EXPECT_EQ(emitted_, (std::vector<std::pair<std::string, std::string>>{{"ping", R"({"n":1})"},
                                                                        {"ping", "null"}}));

  // Passing the id from listen back to unlisten removes the only ping target.
  EXPECT_TRUE(
      run("plugin:event|unlisten", Json{{"event", "ping"}, {"eventId", listened.value}}).ok);
  EXPECT_TRUE(listeners_.targets("ping").empty());
}

// With no options, the picker opens for one file titled Select file. directory changes the default
// title to Select folder, an explicit title takes precedence, and an empty or null defaultPath
// counts as no folder.
TEST_F(ShellCommands, ThePickerGetsItsOptionsAndTheFolderToOpenAt) {
  const struct {
    Json args;
    bool directory;
    bool multiple;
    const char* title;
    std::optional<std::string> default_path;
  } cases[] = {
      {Json::object(), false, false, "Select file", std::nullopt},
      {{{"options", {{"directory", true}, {"multiple", false}}}},
       true,
       false,
       "Select folder",
       std::nullopt},
      {{{"options", {{"directory", true}, {"defaultPath", "/data/copies"}}}},
       true,
       false,
       "Select folder",
       "/data/copies"},
      {{{"options", {{"directory", true}, {"defaultPath", ""}}}},
       true,
       false,
       "Select folder",
       std::nullopt},
      {{{"options", {{"multiple", true}, {"title", "Pick"}, {"defaultPath", nullptr}}}},
       false,
       true,
       "Pick",
       std::nullopt},
  };
  for (const auto& c : cases) {
    picked_.reset();
    EXPECT_TRUE(run("plugin:dialog|open", c.args).ok) << c.args;
    ASSERT_TRUE(picked_) << c.args;
    EXPECT_EQ(picked_->directory, c.directory) << c.args;
    EXPECT_EQ(picked_->multiple, c.multiple) << c.args;
    EXPECT_EQ(picked_->title, c.title) << c.args;
    EXPECT_EQ(picked_->default_path, c.default_path) << c.args;
  }
  picked_.reset();
  // A directory option of the wrong type fails argument parsing before the pick port is called, so
  // picked_ stays empty.
  const Answer bad = run("plugin:dialog|open", Json{{"options", {{"directory", "yes"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with(
      "invalid args `directory` for command `plugin:dialog|open`: "))
      << bad.value;
  EXPECT_FALSE(picked_);
}

// channel_id accepts an unsigned number, a decimal string, or digits after the __CHANNEL__:
// prefix. An empty or non-digit tail, a negative number and a boolean give no channel.
TEST_F(ShellCommands, TheUpdatersChannelIsThePagesCallbackId) {
  const struct {
    Json on_event;
    std::optional<std::uint64_t> channel;
  } cases[] = {
      {12, 12u},
      {"__CHANNEL__:34", 34u},
      {"56", 56u},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:5x", std::nullopt},
      {-1, std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_id(c.on_event), c.channel) << c.on_event;
    // channel_ is set to a sentinel first, so the check below proves that the port was called with
    // no channel rather than not called at all.
    channel_ = 999;
    // The install command succeeds even without a usable channel, and the port receives the value
    // channel_id computed.
    EXPECT_TRUE(run("plugin:updater|download_and_install", Json{{"onEvent", c.on_event}}).ok);
    EXPECT_EQ(channel_, c.channel) << c.on_event;
  }
  // restart has no resolver port; the stub only records that it ran, and the command still answers
  // ok.
  EXPECT_TRUE(run("plugin:process|restart").ok);
  EXPECT_TRUE(restarted_);
}

}  // namespace
}  // namespace quarlane::desktop
