/*
 * Connects the page and the shell in both directions. The injected script turns page calls into
 * JSON messages posted to the webkit handler and routes the shell's deliveries to registered
 * callbacks. decode_page_call, parse_shell_command and answer_text handle the shell's end of a
 * call, while is_own_page and is_openable_url check addresses. EventListeners maps an event to the
 * page callbacks for it, and EventBatch queues deliveries until take_text hands them to
 * __deliverEvents as one string.
 */
#include "desktop/bridge.h"

#include "engine/copy_request.h"

namespace quarlane::desktop {
namespace {

constexpr std::string_view kScript = R"js((function () {
  "use strict";
  if (window.__QUARLANE__ || location.protocol !== "quarlane:" || location.host !== "app") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quarlane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallback = 1;
  const DRAG_ATTRIBUTE = "data-quarlane-drag-region";

  function reasonText(reason) {
    if (typeof reason === "string") return reason;
    if (reason && typeof reason.message === "string") return reason.message;
    return String(reason);
  }
  function byteText(args) {
    const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    let text = "";
    for (const b of bytes) text += String.fromCharCode(b);
    return text;
  }
  function invoke(cmd, args) {
    let message;
    try {
      const call = { cmd: String(cmd) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) call.bytes = byteText(args);
      else call.args = args === undefined ? {} : args;
      message = JSON.stringify(call);
    } catch (e) {
      return Promise.reject(reasonText(e));
    }
    return post(message).then((text) => {
      const answer = JSON.parse(text);
      if (!answer.ok) throw answer.v;
      if (cmd === "plugin:event|listen" && args && typeof answer.v === "number") {
        listeners.set(String(args.event) + "\u0000" + answer.v, args.handler);
      }
      return answer.v;
    }, (e) => { throw reasonText(e); });
  }
  function listen(event, cb) {
    const id = nextCallback++;
    callbacks.set(id, cb);
    return id;
  }
  function unlisten(event, id) {
    const key = String(event) + "\u0000" + id;
    if (listeners.has(key)) {
      callbacks.delete(listeners.get(key));
      listeners.delete(key);
    } else {
      callbacks.delete(id);
    }
  }
  function deliver(kind, handler, event, id, data) {
    const cb = callbacks.get(handler);
    if (typeof cb !== "function") return false;
    const value = JSON.parse(data);
    try {
      if (kind === "event") cb({ event: event, id: id, payload: value });
      else cb(value);
    } catch (e) {
      setTimeout(() => { throw e; });
    }
    return true;
  }
  // A run of core events in one evaluation, each handed on as if it had come alone: in
  // order, and a failing listener or payload stops none of the others.
  function deliverEvents(batch) {
    for (const [handler, event, id, data] of JSON.parse(batch)) {
      try {
        deliver("event", handler, event, id, data);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
    return true;
  }
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute(DRAG_ATTRIBUTE)) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(cmd, { label: "main" }).catch(() => {});
  });
  // Native tooltips (from `title`) are drawn by the shell and follow the pointer only when it
  // moves. They go when the pointer presses, when the element they belong to goes, and when
  // a dialog opens, also under a pointer that stays still.
  let tipped = null;  // the element whose title the pointer is over
  let hiddenFor = undefined;  // the element whose tooltip was hidden, until the pointer leaves it
  let modalOpen = false;
  const tooltip = (cmd) => invoke(cmd, { label: "main" }).catch(() => {});
  const hideTooltip = () => {
    hiddenFor = tipped;
    tipped = null;
    tooltip("plugin:window|internal_hide_tooltip");
  };
  document.addEventListener("mouseover", (e) => {
    const over = e.target instanceof Element ? e.target.closest("[title]") : null;
    if (hiddenFor !== undefined && over !== hiddenFor) {
      hiddenFor = undefined;
      tooltip("plugin:window|internal_allow_tooltip");
    }
    tipped = hiddenFor === undefined ? over : null;
  }, true);
  document.addEventListener("pointerdown", () => { if (tipped) hideTooltip(); }, true);
  // Once per batch of changes: one query, however many nodes changed.
  new MutationObserver((records) => {
    const modal = document.querySelector("[aria-modal='true']") !== null;
    const opened = modal && !modalOpen;
    modalOpen = modal;
    if (!tipped) return;
    const retitled = records.some((r) => r.type === "attributes" && r.target === tipped);
    if (opened || retitled || !tipped.isConnected) hideTooltip();
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["title"] });
  Object.defineProperty(window, "__QUARLANE__", {
    value: Object.freeze({
      invoke: invoke, listen: listen, unlisten: unlisten, __deliver: deliver,
      __deliverEvents: deliverEvents,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace

std::string_view bridge_script() { return kScript; }

// Parses strictly; only an object with a string "cmd" is a call, and keys other than "bytes" and
// "args" are ignored.
Result<PageCall, std::string> decode_page_call(std::string_view message) {
  auto parsed = parse_json_strict(message);
  if (!parsed) return fail("malformed bridge message: " + parsed.error());
  Json& value = *parsed;
  if (!value.is_object() || !value.contains("cmd") || !value["cmd"].is_string()) {
    return fail(std::string("malformed bridge message: no command name"));
  }
  PageCall call;
  call.command = std::move(value["cmd"].get_ref<std::string&>());
  // The arguments are moved out of the parsed message, never copied: a copy of many files
  // carries a megabyte of them.
  if (const auto bytes = value.find("bytes"); bytes != value.end() && bytes->is_string()) {
    // "bytes" wins when it is a string, whatever "args" holds; a non-string "bytes" falls through
    // to "args".
    call.args = commands::RawBytes{std::move(bytes->get_ref<std::string&>())};
  } else if (const auto args = value.find("args"); args != value.end() && !args->is_null()) {
    // A missing or null "args" leaves the default empty object, so the command sees {}.
    call.args = std::move(*args);
  }
  return call;
}

// json_text goes in verbatim and must already be one JSON value; empty stands for null. For
// example, ok=false with "\"denied\"" gives {"ok":false,"v":"denied"}, which the script throws as
// the rejection.
std::string answer_text(bool ok, std::string_view json_text) {
  std::string text = ok ? "{\"ok\":true,\"v\":" : "{\"ok\":false,\"v\":";
  text += json_text.empty() ? std::string_view("null") : json_text;
  text += '}';
  return text;
}

// The returned views point into `name`, so the caller's text must outlive the result.
std::optional<ShellCommand> parse_shell_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto bar = name.find('|');
  // Splits at the first bar and refuses an empty plugin or command. "plugin:window|start_dragging"
  // gives window and start_dragging, and "plugin:a|b|c" gives a and b|c. "plugin:|x" and
  // "plugin:x|" give nothing.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return ShellCommand{name.substr(0, bar), name.substr(bar + 1)};
}

bool is_own_page(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_openable_url(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view rest = uri.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  return (scheme == "mailto" || scheme == "tel") && !rest.empty();
}

namespace {

// A transfer's file and, while it is "downloading", its checksum and message as one text.
struct FileProgress {
  std::string remote_path;
  std::optional<std::string> downloading;
};

std::optional<FileProgress> file_progress(std::string_view event, std::string_view payload) {
  // Any other event, or a payload that is not an object with a string remote_path, is never
  // coalesced.
  if (event != engine::kTransferProgressEvent) return std::nullopt;
  auto parsed = parse_json_strict(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;
  const auto path = value.find("remote_path");
  if (path == value.end() || !path->is_string()) return std::nullopt;
  FileProgress progress{path->get<std::string>(), std::nullopt};
  const auto status = value.find("status");
  if (status != value.end() && *status == engine::to_text(engine::Status::downloading)) {
    // Checksum and message are dumped as JSON (null when absent). JSON escaping keeps raw newlines
    // out of them, so the newline separates the two unambiguously.
    progress.downloading =
        value.value("checksum", Json()).dump() + "\n" + value.value("message", Json()).dump();
  }
  return progress;
}

}  // namespace

void EventBatch::add(Delivery delivery) {
  // Deliveries that are not file progress are queued in order and are never replaced.
  auto progress = file_progress(delivery.event, delivery.payload);
  if (!progress) {
    waiting_.push_back({std::move(delivery), std::nullopt});
    return;
  }
  // Keyed per listener, so two listeners on one file are tracked apart.
  std::string file = std::to_string(delivery.handler) + "\n" + progress->remote_path;
  // For a file with nothing waiting, records the index the new delivery will take. Indices stay
  // valid because waiting_ only grows until clear empties both containers.
  const auto [last, first] = last_of_file_.try_emplace(std::move(file), waiting_.size());
  if (!first) {
    Waiting& before = waiting_[last->second];
    // Replaces only when the new delivery and the file's last waiting one both say "downloading"
    // with equal checksum and message. Only the payload changes; the entry keeps its place,
    // handler and event id. Two such progresses in a row leave one entry, while downloading, done,
    // downloading leaves three.
    if (progress->downloading && before.replaceable_by == progress->downloading) {
      before.delivery.payload = std::move(delivery.payload);
      return;
    }
    last->second = waiting_.size();
  }
  waiting_.push_back({std::move(delivery), std::move(progress->downloading)});
}

void EventBatch::clear() {
  waiting_.clear();
  last_of_file_.clear();
}

std::string EventBatch::take_text() {
  // The size is only an estimate for reserve: 2 for the brackets, then per delivery the event, the
  // payload with a quarter extra for escaping, and 64 for numbers and punctuation.
  std::size_t size = 2;
  for (const Waiting& w : waiting_) {
    size += w.delivery.event.size() + w.delivery.payload.size() * 5 / 4 + 64;
  }
  std::string text;
  text.reserve(size);
  text.push_back('[');
  for (const Waiting& w : waiting_) {
    const Delivery& d = w.delivery;
    // Anything past the opening '[' means an entry has already been written.
    if (text.size() > 1) text.push_back(',');
    text += '[';
    text += std::to_string(d.handler);
    text += ',';
    append_json_string(text, d.event);
    text += ',';
    text += std::to_string(d.event_id);
    text += ',';
    // The payload goes in as a JSON string rather than spliced in as JSON, so the page parses each
    // one alone and a bad payload fails on its own.
    append_json_string(text, d.payload);
    text += ']';
  }
  text.push_back(']');
  clear();
  return text;
}

std::uint64_t EventListeners::listen(std::string event, std::uint64_t handler) {
  // All events share one counter, and clear does not reset it, so ids are never reused and an id
  // from an earlier document cannot match a new listener.
  const std::uint64_t id = next_id_++;
  by_event_[std::move(event)][id] = handler;
  return id;
}

void EventListeners::unlisten(std::string_view event, std::uint64_t event_id) {
  const auto it = by_event_.find(event);
  if (it == by_event_.end()) return;
  it->second.erase(event_id);
  // An event left with no listeners is dropped, so targets finds none for it.
  if (it->second.empty()) by_event_.erase(it);
}

std::vector<EventListeners::Target> EventListeners::targets(std::string_view event) const {
  std::vector<Target> out;
  const auto it = by_event_.find(event);
  if (it == by_event_.end()) return out;
  // Results come in ascending event id, which is registration order.
  for (const auto& [id, handler] : it->second) out.push_back({id, handler});
  return out;
}

}  // namespace quarlane::desktop
