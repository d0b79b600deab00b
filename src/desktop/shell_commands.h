// The shell's own commands ("plugin:<plugin>|<command>") as one table, free of GTK so it is
// tested without a display: the capability check, the decoding of each command's keys, and
// the answer. What a command does to the window, the dialogs, the updater or the process
// goes through ShellPorts, which the GTK shell fills in. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "commands/invocation.h"
#include "desktop/bridge.h"
#include "desktop/config.h"

namespace quarlane::desktop {

// What "plugin:window|<command>" asks of the main window.
enum class WindowOp {
  minimize,
  toggle_maximize,
  hide,
  show,
  close,
  set_focus,
  start_dragging,
  is_maximized,
  is_visible,
  is_minimized,
  title,
  hide_tooltip,   // until allow_tooltip: the page's tooltip has gone with its reason
  allow_tooltip,  // the pointer has reached another element
};

// The options of "plugin:dialog|open" that the picker honours.
struct PickerOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  // The folder to open at; when absent or not a folder, the picker opens at the home folder.
  std::optional<std::string> default_path;
};

// The shell's side of each command. Every port answers through the resolver it is given,
// at once or later.
struct ShellPorts {
  std::function<void(WindowOp, commands::Resolver)> window;
  std::function<void(PickerOptions, commands::Resolver)> pick;
  std::function<Result<void, std::string>(const std::string& url)> open_url;
  // Core-style event from the page to the page's own listeners ("plugin:event|emit").
  std::function<void(const std::string& event, std::string payload_json)> emit;
  std::function<void(commands::Resolver)> check_update;
  // `channel`: the page's callback id for progress messages, when it gave one.
  std::function<void(std::optional<std::uint64_t> channel, commands::Resolver)> install_update;
  std::function<void()> restart;  // answers nothing: the process is replaced
};

struct ShellCommandContext {
  const AppConfig& config;
  EventListeners& listeners;
  ShellPorts& ports;
};

// Runs one shell command named `name` (its parsed form `command`): refused unless the
// capability grants it to the main window, then decoded and handed to its port. Unknown
// commands are rejected with "Command {} not found".
void run_shell_command(ShellCommandContext& shell, const std::string& name,
                       const ShellCommand& command,
                       const std::variant<Json, commands::RawBytes>& args,
                       commands::Resolver resolver);

// The page's callback id in the updater's "onEvent" channel: a number, or the page's channel
// text ending in ":<digits>".
std::optional<std::uint64_t> channel_id(const Json& on_event);

}  // namespace quarlane::desktop
