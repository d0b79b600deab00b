/*
 * Dispatches the shell's own commands called from the page. run_shell_command first checks the
 * capability grant for the main window and that the arguments are a JSON object. It then finds the
 * plugin and command pair in a fixed table and runs the handler with a Call that bundles the
 * context, name, decoded arguments and resolver. Each handler reads its keys and stops at a failed
 * one, which rejects the call. Otherwise it answers directly or hands the resolver to one of the
 * shell's ports. channel_id turns an updater onEvent value into a numeric callback id.
 */
#include "desktop/shell_commands.h"

#include <array>
#include <charconv>

#include "commands/command_args.h"

namespace quarlane::desktop {
namespace {

// This is the only window label accepted. The capability check is also made against it.
constexpr std::string_view kMainLabel = "main";

// Holds references only and lives on run_shell_command's stack for a single handler call. A
// handler that answers later must move the resolver out.
struct Call {
  ShellCommandContext& shell;
  const std::string& name;
  commands::CommandArgs& args;
  commands::Resolver& resolver;

  // False, with the call rejected, when a key failed to decode.
  bool ok() {
    // Handlers read every key first and check here once, so a bad key rejects the call a single
    // time with the decoder's error.
    if (args.failed()) {
      resolver.reject(args.error());
      return false;
    }
    return true;
  }
};

using Handler = void (*)(Call&);

void window_command(Call& call, WindowOp op) {
  std::optional<std::string> label;
  call.args.read_optional("label", label);
  if (!call.ok()) return;
  // A missing label means the main window, and "main" is the only label accepted.
  if (label && *label != kMainLabel) {
    call.resolver.reject("window not found: " + *label);
    return;
  }
  // The port takes the resolver and answers the call once the window operation has its result.
  call.shell.ports.window(op, std::move(call.resolver));
}

// One instantiation per operation, so the table can hold plain function pointers.
template <WindowOp Op>
void window(Call& call) {
  window_command(call, Op);
}

void app_version(Call& call) {
  call.resolver.resolve(to_json_text(Json(std::string(call.shell.config.version))));
}
void app_name(Call& call) {
  call.resolver.resolve(to_json_text(Json(std::string(call.shell.config.product_name))));
}
void app_identifier(Call& call) {
  call.resolver.resolve(to_json_text(Json(std::string(call.shell.config.identifier))));
}

void event_listen(Call& call) {
  std::string event;
  std::uint64_t handler = 0;
  call.args.read("event", event);
  call.args.read("handler", handler);
  if (!call.ok()) return;
  // The answer is the listen id as a bare JSON number.
  call.resolver.resolve(std::to_string(call.shell.listeners.listen(std::move(event), handler)));
}

void event_unlisten(Call& call) {
  std::string event;
  std::uint64_t event_id = 0;
  call.args.read("event", event);
  call.args.read("eventId", event_id);
  if (!call.ok()) return;
  call.shell.listeners.unlisten(event, event_id);
  call.resolver.resolve("null");
}

void event_emit(Call& call) {
  std::string event;
  std::optional<Json> payload;
  call.args.read("event", event);
  call.args.read_optional("payload", payload);
  if (!call.ok()) return;
  // A missing payload is sent as JSON null. emit_to uses this same handler and reads only event
  // and payload.
  call.shell.ports.emit(event, payload ? to_json_text(*payload) : "null");
  call.resolver.resolve("null");
}

void dialog_open(Call& call) {
  std::optional<Json> given;
  call.args.read_optional("options", given);
  if (!call.ok()) return;
  // The options object is decoded by its own CommandArgs under the same command name. Absent
  // options become an empty object, so every field takes its default.
  const std::variant<Json, commands::RawBytes> fields = given ? *given : Json::object();
  commands::CommandArgs options(call.name, fields);
  std::optional<bool> directory, multiple;
  std::optional<std::string> title, default_path;
  options.read_optional("directory", directory);
  options.read_optional("multiple", multiple);
  options.read_optional("title", title);
  options.read_optional("defaultPath", default_path);
  if (options.failed()) {
    call.resolver.reject(options.error());
    return;
  }
  PickerOptions picker;
  picker.directory = directory.value_or(false);
  picker.multiple = multiple.value_or(false);
  // For example, {"directory": true} with no title gives the title "Select folder".
  picker.title = title.value_or(picker.directory ? "Select folder" : "Select file");
  // An empty default path counts as none.
  if (default_path && !default_path->empty()) picker.default_path = std::move(default_path);
  call.shell.ports.pick(std::move(picker), std::move(call.resolver));
}

void opener_open_url(Call& call) {
  std::string url;
  call.args.read("url", url);
  if (!call.ok()) return;
  // The address must lie inside the capability's URL scope and use an openable scheme. If either
  // check fails, the call is rejected without trying to open anything.
  if (!in_url_scope(call.shell.config.capability, url) || !is_openable_url(url)) {
    call.resolver.reject("not allowed to open url " + url);
  } else if (auto opened = call.shell.ports.open_url(url); !opened) {
    call.resolver.reject(opened.error());
  } else {
    call.resolver.resolve("null");
  }
}

void updater_check(Call& call) { call.shell.ports.check_update(std::move(call.resolver)); }

void updater_install(Call& call) {
  std::optional<Json> on_event;
  call.args.read_optional("onEvent", on_event);
  if (!call.ok()) return;
  // An onEvent that gives no usable id is passed as no channel.
  call.shell.ports.install_update(on_event ? channel_id(*on_event) : std::nullopt,
                                  std::move(call.resolver));
}

void process_restart(Call& call) {
  // The call is answered before the restart is requested, so the page's call is settled first.
  call.resolver.resolve("null");
  call.shell.ports.restart();
}

struct Entry {
  std::string_view plugin;
  std::string_view command;
  Handler run;
};

// Searched linearly by plugin and command. toggle_maximize and internal_toggle_maximize share a
// handler, as do emit and emit_to.
constexpr std::array kCommands{
    Entry{"window", "minimize", &window<WindowOp::minimize>},
    Entry{"window", "toggle_maximize", &window<WindowOp::toggle_maximize>},
    Entry{"window", "internal_toggle_maximize", &window<WindowOp::toggle_maximize>},
    Entry{"window", "hide", &window<WindowOp::hide>},
    Entry{"window", "show", &window<WindowOp::show>},
    Entry{"window", "close", &window<WindowOp::close>},
    Entry{"window", "set_focus", &window<WindowOp::set_focus>},
    Entry{"window", "start_dragging", &window<WindowOp::start_dragging>},
    Entry{"window", "is_maximized", &window<WindowOp::is_maximized>},
    Entry{"window", "is_visible", &window<WindowOp::is_visible>},
    Entry{"window", "is_minimized", &window<WindowOp::is_minimized>},
    Entry{"window", "title", &window<WindowOp::title>},
    Entry{"window", "internal_hide_tooltip", &window<WindowOp::hide_tooltip>},
    Entry{"window", "internal_allow_tooltip", &window<WindowOp::allow_tooltip>},
    Entry{"app", "version", &app_version},
    Entry{"app", "name", &app_name},
    Entry{"app", "identifier", &app_identifier},
    Entry{"event", "listen", &event_listen},
    Entry{"event", "unlisten", &event_unlisten},
    Entry{"event", "emit", &event_emit},
    Entry{"event", "emit_to", &event_emit},
    Entry{"dialog", "open", &dialog_open},
    Entry{"opener", "open_url", &opener_open_url},
    Entry{"updater", "check", &updater_check},
    Entry{"updater", "download_and_install", &updater_install},
    Entry{"process", "restart", &process_restart},
};

}  // namespace

void run_shell_command(ShellCommandContext& shell, const std::string& name,
                       const ShellCommand& command,
                       const std::variant<Json, commands::RawBytes>& args,
                       commands::Resolver resolver) {
  // The grant is checked first, by full command name for the main window, before the arguments are
  // looked at.
  if (!is_granted(shell.config.capability, kMainLabel, name)) {
    resolver.reject(name + " not allowed on window \"main\" by the application's capability");
    return;
  }
  // Raw bytes and non-object JSON are refused here, so every handler can read named keys.
  if (!std::holds_alternative<Json>(args) || !std::get<Json>(args).is_object()) {
    resolver.reject("invalid args for command `" + name + "`: expected a JSON object");
    return;
  }
  for (const Entry& entry : kCommands) {
    if (entry.plugin == command.plugin && entry.command == command.command) {
      // Arguments are decoded only for a matched command.
      commands::CommandArgs decoded(name, args);
      Call call{shell, name, decoded, resolver};
      entry.run(call);
      return;
    }
  }
  resolver.reject("Command " + name + " not found");
}

std::optional<std::uint64_t> channel_id(const Json& on_event) {
  // A non-negative JSON integer is taken directly as the id. A negative one gives nothing.
  if (on_event.is_number_unsigned()) return on_event.get<std::uint64_t>();
  if (on_event.is_number_integer()) {
    const auto id = on_event.get<std::int64_t>();
    if (id >= 0) return static_cast<std::uint64_t>(id);
    return std::nullopt;
  }
  // A string may carry a prefix, and only the text after the last colon counts: "abc:42" and "42"
  // both give 42.
  if (!on_event.is_string()) return std::nullopt;
  const std::string& text = on_event.get_ref<const std::string&>();
  const auto colon = text.rfind(':');
  const std::string_view digits = colon == std::string::npos
                                      ? std::string_view(text)
                                      : std::string_view(text).substr(colon + 1);
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // All of that text must be digits. "abc:", "abc:4a" and "abc:-1" give nothing, and from_chars
  // also fails on a value above 2^64 - 1.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

}  // namespace quarlane::desktop
