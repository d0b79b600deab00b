/*
 * Pins down the page-to-native bridge's rules through its pure helpers. These cover which URIs
 * count as the app's own page, which may go to the URL opener, and how shell command names and
 * page call messages are decoded. They also cover how answers are wrapped, and how listeners and
 * waiting events are kept. The event cases set the coalescing rule of EventBatch: a waiting
 * transfer-progress entry for the same listener and path is replaced by a newer one while status,
 * checksum and message stay equal, and the newer entry takes the older one's place in the order.
 * Every test works on in-memory values and opens no window.
 */
#include "desktop/bridge.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarlane::desktop {
namespace {

// Each case pairs a URI with whether is_own_page must accept it. The refused ones show the host
// has to be exactly app, so a longer host, a userinfo part before @ or a dotted suffix fails, as
// does every other scheme.
TEST(Bridge, OnlyOurOwnPageCountsAsOurs) {
  const struct {
    const char* uri;
    bool ours;
  } cases[] = {
      {"quarlane://app/index.html", true},
      {"quarlane://app/", true},
      {"quarlane://app", true},
      {"quarlane://app/?demo", true},
      {"quarlane://apps/index.html", false},
      {"quarlane://app@evil/", false},
      {"quarlane://app.evil/", false},
      {"http://localhost:1420/", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.ours) << c.uri;
}

// Openable means a web, mail or phone scheme followed by something after the colon. Matching
// ignores the scheme's case, as HTTPS shows. A bare https: or mailto: is refused, and so is the
// app's own quarlane scheme.
TEST(Bridge, TheUrlOpenerAcceptsOnlyWebMailAndPhoneAddresses) {
  const struct {
    const char* uri;
    bool openable;
  } cases[] = {
      {"https://www.dropbox.com/oauth2/authorize?x=1", true},
      {"http://localhost:53682", true},
      {"HTTPS://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"quarlane://app/index.html", false},
      {"smb://server/share", false},
      {"https:", false},
      {"mailto:", false},
      {"no scheme", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_url(c.uri), c.openable) << c.uri;
}

// A shell command name must read plugin:<plugin>|<command> with both halves non-empty. A name
// lacking the prefix, the bar or either half gives an empty result. The plugins: prefix is not
// taken for plugin:.
TEST(Bridge, ShellCommandNamesSplitIntoPluginAndCommand) {
  const auto window = parse_shell_command("plugin:window|toggle_maximize");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->plugin, "window");
  EXPECT_EQ(window->command, "toggle_maximize");
  for (const char* name :
       {"list_local", "plugin:window", "plugin:|x", "plugin:x|", "plugins:a|b"}) {
    EXPECT_FALSE(parse_shell_command(name)) << name;
  }
}

TEST(Bridge, PageCallsDecodeTheirNameAndArguments) {
  auto call = decode_page_call(R"({"cmd":"list_local","args":{"path":"/tmp"}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "list_local");
  EXPECT_EQ(std::get<Json>(call->args), Json({{"path", "/tmp"}}));

  auto bare = decode_page_call(R"({"cmd":"frameio_load"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<Json>(bare->args), Json::object());

  auto bytes = decode_page_call(R"({"cmd":"save_watch_dirs","bytes":"\u0001\u0002"})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<commands::RawBytes>(bytes->args).bytes, "\x01\x02");

  // Empty text, a non-object, a missing or non-numeric-free cmd such as the number 5, and broken
  // JSON must all be refused.
  for (const char* bad : {"", "[]", R"({"args":{}})", R"({"cmd":5})", "{not json"}) {
    EXPECT_FALSE(decode_page_call(bad)) << bad;
  }

  // A raw NUL makes the message unreadable, whatever follows it.
  using namespace std::string_literals;
  for (const std::string& bad :
       {"{\"cmd\":\"frameio_load\"}\0 junk }}{{"s, "{\"cmd\":\"frameio_load\"}\0"s}) {
    const auto refused = decode_page_call(bad);
    ASSERT_FALSE(refused) << bad;
    // The error must start with the bridge prefix followed by the JSON library's parse error 101.
    // This shows the whole text reaches the parser and is not cut short at the NUL, where the
    // first half alone would parse.
    EXPECT_EQ(
        refused.error().rfind("malformed bridge message: [json.exception.parse_error.101] ", 0), 0u)
        << refused.error();
  }
}

// Depth counts the outer object, the args object and depth minus two arrays. So message(512) is 1
// + 1 + 510 levels and is accepted, while message(513) has one more and gets the nesting error
// rather than a parse error.
TEST(Bridge, APageCallNestedPast512LevelsIsRefusedBeforeItsArgumentsAreCopied) {
  // A watch list nested so that the whole message is `depth` levels deep.
  const auto message = [](std::size_t depth) {
    return R"({"cmd":"save_watch_dirs","args":{"dirs":)" + std::string(depth - 2, '[') +
           std::string(depth - 2, ']') + "}}";
  };
  auto at_bound = decode_page_call(message(512));
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(at_bound->command, "save_watch_dirs");
  auto past = decode_page_call(message(513));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "malformed bridge message: JSON nested too deeply");
}

// The value arrives as JSON text and must appear verbatim under v, with ok carrying the flag.
// Empty text becomes null.
TEST(Bridge, AnswersWrapTheValueOrTheRejection) {
  EXPECT_EQ(answer_text(true, R"([1,2])"), R"({"ok":true,"v":[1,2]})");
  EXPECT_EQ(answer_text(false, R"("not authenticated")"),
            R"({"ok":false,"v":"not authenticated"})");
  EXPECT_EQ(answer_text(true, ""), R"({"ok":true,"v":null})");
}

// listen returns a distinct event id per registration, and targets lists each handler with that
// id. Unlistening an event nobody listens to does nothing, and clear drops the listeners of every
// event.
TEST(Bridge, ListenersAreKeptPerEventUntilUnlistenedOrCleared) {
  EventListeners listeners;
  const auto first = listeners.listen("transfer-progress", 7);
  const auto second = listeners.listen("transfer-progress", 9);
  const auto scan = listeners.listen("watch-scan", 11);
  EXPECT_NE(first, second);
  ASSERT_EQ(listeners.targets("transfer-progress").size(), 2u);
  EXPECT_EQ(listeners.targets("watch-scan")[0].handler, 11u);
  EXPECT_EQ(listeners.targets("watch-scan")[0].event_id, scan);

  listeners.unlisten("transfer-progress", first);
  ASSERT_EQ(listeners.targets("transfer-progress").size(), 1u);
  EXPECT_EQ(listeners.targets("transfer-progress")[0].handler, 9u);
  listeners.unlisten("no-such-event", second);
  listeners.clear();
  EXPECT_TRUE(listeners.targets("transfer-progress").empty());
  EXPECT_TRUE(listeners.targets("watch-scan").empty());
}

// take_text serialises all waiting deliveries as a JSON array of [handler, event, id, payload]
// entries and leaves the batch empty. An empty batch gives [].
TEST(Bridge, WaitingEventsGoOutTogetherInOrderWithTheirPayloadsAsText) {
  EventBatch batch;
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.take_text(), "[]");

  // The payloads hold quotes, a closing script tag, non-ASCII text and a newline. Each must come
  // back after parsing as exactly the same string.
  const std::string payloads[] = {
      R"({"remote_path":"/a \"quoted\" </script>","transferred":1})",
      R"({"scanId":"s","kind":"file","path":"/m/é\n"})",
      "null",
  };
  batch.add({7, "transfer-progress", 1, payloads[0]});
  batch.add({11, "watch-scan", 3, payloads[1]});
  batch.add({9, "transfer-progress", 2, payloads[2]});
  EXPECT_FALSE(batch.empty());
  const std::string text = batch.take_text();
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.take_text(), "[]");

  // What the page reads: one entry per delivery, oldest first, each payload's own text.
  auto parsed = parse_json_strict(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(*parsed, Json::array({Json::array({7, "transfer-progress", 1, payloads[0]}),
                                  Json::array({11, "watch-scan", 3, payloads[1]}),
                                  Json::array({9, "transfer-progress", 2, payloads[2]})}));

  batch.add({7, "transfer-progress", 1, payloads[0]});
  // clear throws away waiting entries without producing any text.
  batch.clear();
  EXPECT_EQ(batch.take_text(), "[]");
}

// A file's progress as the core writes it.
std::string progress(const std::string& path, int transferred, const char* status,
                     const char* checksum = "idle", const Json& message = nullptr) {
  // OrderedJson keeps keys in insertion order. The cases compare payloads as strings, so the key
  // order written here has to stay stable between the sent and expected entries.
  OrderedJson value = {{"remote_path", path}, {"transferred", transferred}, {"total", 100},
                       {"status", status},    {"checksum", checksum},       {"message", message}};
  return value.dump();
}

TEST(Bridge, AWaitingByteCountGivesWayToTheFilesNextButNoChangeOfStatusDoes) {
  struct Sent {
    std::uint64_t handler;
    const char* event;
    std::string payload;
  };
  const std::string scan = R"({"scanId":"s","kind":"file","path":"/a","state":"new"})";
  // Each case lists what was added and, as indexes into sent, what the page receives. In {2, 1},
  // entry 2 replaced entry 0 and sits in its slot, ahead of entry 1.
  const struct {
    const char* name;
    std::vector<Sent> sent;
    std::vector<std::size_t> delivered;  // indexes into `sent`, in the page's order
  } cases[] = {
      {"bytes of one file",
       {{7, "transfer-progress", progress("/a", 10, "downloading")},
        {7, "transfer-progress", progress("/a", 20, "downloading")},
        {7, "transfer-progress", progress("/a", 30, "downloading")}},
       {2}},
      {"another file between: the newest bytes in the first's place",
       {{7, "transfer-progress", progress("/a", 10, "downloading")},
        {7, "transfer-progress", progress("/b", 10, "downloading")},
        {7, "transfer-progress", progress("/a", 20, "downloading")}},
       {2, 1}},
      {"a file's whole way",
       {{7, "transfer-progress", progress("/a", 0, "queued")},
        {7, "transfer-progress", progress("/a", 0, "downloading")},
        {7, "transfer-progress", progress("/a", 50, "downloading")},
        {7, "transfer-progress", progress("/a", 100, "downloading")},
        {7, "transfer-progress", progress("/a", 100, "verifying", "verifying")},
        {7, "transfer-progress", progress("/a", 100, "done", "verified")}},
       {0, 3, 4, 5}},
      {"an error and the bytes after it",
       {{7, "transfer-progress", progress("/a", 50, "downloading")},
        {7, "transfer-progress", progress("/a", 50, "error", "idle", "provider API error")},
        {7, "transfer-progress", progress("/a", 10, "downloading")},
        {7, "transfer-progress", progress("/a", 20, "downloading")},
        {7, "transfer-progress", progress("/a", 20, "done")}},
       {0, 1, 3, 4}},
      {"two files of one path: a done is never replaced",
       {{7, "transfer-progress", progress("/a", 100, "done")},
        {7, "transfer-progress", progress("/a", 10, "downloading")},
        {7, "transfer-progress", progress("/a", 100, "error", "idle", "same destination")}},
       {0, 1, 2}},
      {"a change of checksum",
       {{7, "transfer-progress", progress("/a", 10, "downloading")},
        {7, "transfer-progress", progress("/a", 20, "downloading", "verifying")}},
       {0, 1}},
      {"a change of message",
       {{7, "transfer-progress", progress("/a", 10, "downloading")},
        {7, "transfer-progress", progress("/a", 20, "downloading", "idle", "retrying")}},
       {0, 1}},
      {"each listener its own",
       {{7, "transfer-progress", progress("/a", 10, "downloading")},
        {9, "transfer-progress", progress("/a", 10, "downloading")},
        {7, "transfer-progress", progress("/a", 20, "downloading")}},
       {2, 1}},
      {"other events",
       {{7, "watch-scan", scan},
        {7, "watch-scan", scan},
        {7, "transfer-progress", "null"},
        {7, "transfer-progress", "null"}},
       {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventBatch batch;
    // Every delivery uses event id 1, so the cases differ only in handler, event and payload.
    for (const Sent& s : c.sent) batch.add({s.handler, s.event, 1, s.payload});
    Json want = Json::array();
    for (const std::size_t i : c.delivered) {
      want.push_back(Json::array({c.sent[i].handler, c.sent[i].event, 1, c.sent[i].payload}));
    }
    auto got = parse_json_strict(batch.take_text());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }

  // Bytes already handed to the page are never taken back: the next batch starts afresh.
  EventBatch batch;
  // Once take_text has run, the /a entry is no longer waiting. So /a at 20 bytes cannot replace it
  // and follows /b in arrival order.
  batch.add({7, "transfer-progress", 1, progress("/a", 10, "downloading")});
  (void)batch.take_text();
  batch.add({7, "transfer-progress", 1, progress("/b", 10, "downloading")});
  batch.add({7, "transfer-progress", 1, progress("/a", 20, "downloading")});
  auto got = parse_json_strict(batch.take_text());
  ASSERT_TRUE(got);
  EXPECT_EQ(
      *got,
      Json::array({Json::array({7, "transfer-progress", 1, progress("/b", 10, "downloading")}),
                   Json::array({7, "transfer-progress", 1, progress("/a", 20, "downloading")})}));
}

// Checks the injected page script by substring. It must refuse to run outside the quarlane:
// protocol, parse incoming data with JSON.parse and mark drag regions by that data attribute. It
// must contain no eval call.
TEST(Bridge, TheInjectedScriptHandsDataToFunctionsAndGuardsItsOrigin) {
  const std::string script(bridge_script());
  EXPECT_NE(script.find("location.protocol !== \"quarlane:\""), std::string::npos);
  EXPECT_NE(script.find("JSON.parse(data)"), std::string::npos);
  EXPECT_NE(script.find("data-quarlane-drag-region"), std::string::npos);
  EXPECT_EQ(script.find("eval("), std::string::npos);
}

}  // namespace
}  // namespace quarlane::desktop
