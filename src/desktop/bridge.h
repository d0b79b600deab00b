// The shell's side of the page bridge, free of GTK so it can be tested alone: the script
// injected into our page, the decoding of a page call, the answer text, the table of event
// listeners the page registered, and the tests that keep the webview on our own page.
// Events and answers reach the page only as data handed to a function of that script.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/invocation.h"

namespace quarlane::desktop {

// Our page's origin and address.
inline constexpr std::string_view kPageScheme = "quarlane";
inline constexpr std::string_view kPageOrigin = "quarlane://app";

// The script run at document start in our page: defines window.__QUARLANE__ with
// invoke(cmd, args), listen(event, cb) and unlisten(event, id), the delivery functions the
// shell calls, and the drag-region handling.
std::string_view bridge_script();

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "quarlane";

// The JavaScript function the shell calls to hand the page one answer or one event; its
// parameters arrive as values, never as script text.
inline constexpr std::string_view kDeliverFunction =
    "return window.__QUARLANE__ && window.__QUARLANE__.__deliver(kind, handler, event, id, data);";

// The JavaScript function the shell calls to hand the page a run of core events in one
// evaluation; `batch` is the text of EventBatch::take_text.
inline constexpr std::string_view kDeliverEventsFunction =
    "return window.__QUARLANE__ && window.__QUARLANE__.__deliverEvents(batch);";

// Core events waiting on the main thread for the page, one delivery per listener, in the
// order they were emitted. The shell hands everything waiting to the page in one evaluation
// at most once a frame, and before anything else it sends the page.
//
// A file's byte count that is still waiting is only a step on the way to the next: a
// "transfer-progress" of a file still "downloading" takes the place of that file's delivery
// to the same listener when that delivery is the file's last one waiting and says
// "downloading" with the same checksum and message. Every other delivery, a change of
// status or checksum above all, is kept and keeps its place.
class EventBatch {
 public:
  struct Delivery {
    std::uint64_t handler;  // the page's callback id
    std::string event;
    std::uint64_t event_id;
    std::string payload;  // JSON text, valid UTF-8
  };

  void add(Delivery delivery);
  // Everything waiting, oldest first, as the JSON text of an array with one
  // [handler, event, event_id, payload] array per delivery, the payload's text as a JSON
  // string (the page parses each on its own); nothing waits afterwards.
  std::string take_text();
  void clear();
  bool empty() const { return waiting_.empty(); }

 private:
  struct Waiting {
    Delivery delivery;
    // For a file's "downloading" progress: what another must share to take its place.
    std::optional<std::string> replaceable_by;
  };

  std::vector<Waiting> waiting_;
  // Listener and file ("<handler>\n<remote path>") to the file's last delivery waiting.
  std::map<std::string, std::size_t, std::less<>> last_of_file_;
};

// One call posted by the page: {"cmd": NAME, "args": {...}} or {"cmd": NAME, "bytes": "..."}.
struct PageCall {
  std::string command;
  std::variant<Json, commands::RawBytes> args = Json::object();
};
Result<PageCall, std::string> decode_page_call(std::string_view message);

// What the page's promise receives: {"ok":true|false,"v":<value or rejection text>}.
std::string answer_text(bool ok, std::string_view json_text);

// The "plugin:<plugin>|<command>" form of the shell's own commands.
struct ShellCommand {
  std::string_view plugin;
  std::string_view command;
};
std::optional<ShellCommand> parse_shell_command(std::string_view name);

// True for our own page's addresses, "quarlane://app/..." (the only ones the webview loads).
bool is_own_page(std::string_view uri);
// True for the schemes the URL opener hands to the system: http, https, mailto, tel.
bool is_openable_url(std::string_view uri);

// The page's event listeners: one entry per "plugin:event|listen", keyed by a fresh event
// id. Lives on the main thread; cleared when a new document loads (the page's callback
// ids die with it).
class EventListeners {
 public:
  struct Target {
    std::uint64_t event_id;
    std::uint64_t handler;  // the page's callback id
  };

  std::uint64_t listen(std::string event, std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t event_id);
  std::vector<Target> targets(std::string_view event) const;
  void clear() { by_event_.clear(); }

 private:
  std::uint64_t next_id_ = 1;
  std::map<std::string, std::map<std::uint64_t, std::uint64_t>, std::less<>> by_event_;
};

}  // namespace quarlane::desktop
