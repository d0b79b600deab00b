// The real application on a private X desktop: its window and page, the bridge driven
// through WebKitWebDriver, the title bar and the edges under the real pointer, the folder
// picker, closing to the tray, the second launch, quitting from the tray menu, and an update
// installed from a loopback server followed by the restart.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "desktop_session.h"
#include "signing.h"
#include "support/eventually.h"
#include "support/fake_server.h"
#include "support/sandbox.h"
#include "support/tls_server.h"

namespace quarlane::testing {
namespace {

using namespace std::chrono_literals;

const std::string kShell = QUARLANE_TEST_SHELL;

// The whole content of a file, or "" when it cannot be read (yet).
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits for our page and its bridge; true when both are there.
constexpr const char* kWaitForBridge = R"js(
  const done = arguments[arguments.length - 1];
  const start = Date.now();
  (function poll() {
    if (window.__QUARLANE__ && document.readyState === "complete") done(true);
    else if (Date.now() - start > 8000) done(false);
    else setTimeout(poll, 50);
  })();
)js";

// Calls the bridge: {"ok": value} or {"err": reason}.
constexpr const char* kInvoke = R"js(
  const done = arguments[arguments.length - 1];
  window.__QUARLANE__.invoke(arguments[0], arguments[1]).then(
    (value) => done({ ok: value === undefined ? null : value }),
    (reason) => done({ err: reason }));
)js";

// A window's place and size on the screen.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

std::optional<Geometry> geometry_of(DesktopSession& desktop, const std::string& window) {
  const auto shell = desktop.xdotool({"getwindowgeometry", "--shell", window});
  if (!shell) return std::nullopt;
  std::map<std::string, int> values;
  std::istringstream fields(*shell);
  for (std::string field; std::getline(fields, field);) {
    const auto eq = field.find('=');
    if (eq != std::string::npos) values[field.substr(0, eq)] = std::atoi(field.c_str() + eq + 1);
  }
  return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// Holds the pressed pointer still but for a pixel aside and back until the window is at
// `want`: the window manager moves a window only on moves made after it takes the pointer,
// which a busy machine delays. The last geometry seen.
Geometry stir_until_at(DesktopSession& desktop, const std::string& window, const Geometry& want) {
  Geometry seen;
  eventually([&] {
    (void)desktop.xdotool({"mousemove_relative", "--", "1", "0"});
    (void)desktop.xdotool({"mousemove_relative", "--", "-1", "0"});
    seen = geometry_of(desktop, window).value_or(Geometry{});
    return seen == want;
  });
  return seen;
}

// Waits until the window has the geometry `want` returns true for; the last one seen.
Geometry wait_for_geometry(DesktopSession& desktop, const std::string& window,
                           const std::function<bool(const Geometry&)>& want) {
  Geometry seen;
  eventually(
      [&] {
        const auto g = geometry_of(desktop, window);
        if (g) seen = *g;
        return g && want(*g);
      },
      10s);
  return seen;
}

// The centre of the tray icon, once the tray host has embedded it.
std::optional<std::pair<std::string, std::string>> tray_icon_centre(DesktopSession& desktop) {
  std::optional<Geometry> icon;
  eventually(
      [&] {
        const auto windows = desktop.xdotool({"search", "--class", "trayer"});
        if (!windows) return false;
        std::istringstream ids(*windows);
        for (std::string id; std::getline(ids, id);) {
          // The tray host grows to hold the icon once it is embedded.
          const auto g = geometry_of(desktop, id);
          if (g && g->width >= 20 && g->height >= 20) {
            icon = g;
            return true;
          }
        }
        return false;
      },
      10s);
  if (!icon) return std::nullopt;
  return std::pair{std::to_string(icon->x + icon->width / 2),
                   std::to_string(icon->y + icon->height / 2)};
}

// A point of the page, which fills the window: the same in the window's coordinates.
struct Point {
  int x = 0, y = 0;
};

// Waits until the page has settled at the window's size (arguments: width, height): the
// start-up's connection check is over (the pill no longer reads "Connecting…", and has its
// final width), the fonts are in, the page is laid out at that size and the title bar's layout
// reads the same five times in a row. Then answers the points of the title bar that move the
// window, from its middle to its right end: on elements marked as a drag region whose
// neighbours 6 px around are marked too. Null when the page did not settle.
constexpr const char* kSettledDragPoints = R"js(
  const [width, height, done] = arguments;
  const marked = (x, y) => {
    const hit = document.elementFromPoint(x, y);
    return hit !== null && hit.hasAttribute("data-quarlane-drag-region");
  };
  const layout = (bar) => [bar, ...bar.querySelectorAll("*")].map((e) => {
    const r = e.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].join(",");
  }).join(";");
  const start = Date.now();
  let last = null;
  let same = 0;
  (function poll() {
    const bar = document.querySelector(".cf-titlebar");
    const ready = bar !== null && !bar.textContent.includes("Connecting\u2026") &&
        document.fonts.status === "loaded" && window.innerWidth === width &&
        window.innerHeight === height;
    const now = ready ? layout(bar) : null;
    same = now !== null && now === last ? same + 1 : 0;
    last = now;
    if (same >= 4) {
      const r = bar.getBoundingClientRect();
      const y = Math.round(r.top + r.height / 2);
      const points = [];
      for (let x = Math.round(r.left + r.width / 2); x < r.right - 6; x += 4) {
        const around = [[0, 0], [-6, 0], [6, 0], [0, -6], [0, 6]];
        if (around.every(([dx, dy]) => marked(x + dx, y + dy))) points.push([x, y]);
      }
      done(points);
    } else if (Date.now() - start > 15000) {
      done(null);
    } else {
      setTimeout(poll, 20);
    }
  })();
)js";

// True when the element under the point (arguments: x, y) is marked as a drag region.
constexpr const char* kDragRegionAt = R"js(
  const hit = document.elementFromPoint(arguments[0], arguments[1]);
  return hit !== null && hit.hasAttribute("data-quarlane-drag-region");
)js";

// Counts the page's presses and releases of a pointer button (window.__presses,
// window.__releases) and keeps where the page last saw the pointer (window.__pointer), ahead
// of the page's own handlers.
constexpr const char* kFollowPointer = R"js(
  window.__presses = 0;
  window.__releases = 0;
  window.__pointer = null;
  window.addEventListener("mousedown", () => { window.__presses += 1; }, true);
  window.addEventListener("mouseup", () => { window.__releases += 1; }, true);
  window.addEventListener("mousemove", (e) => { window.__pointer = [e.clientX, e.clientY]; }, true);
  return true;
)js";

// Waits until the page has counted `arguments[1]` of `arguments[0]` ("__presses" or
// "__releases"), then until the shell has answered a call the page made after that: the shell
// takes the page's calls in order, so by then it has also had each call the page made for the
// press or the release (the request to move with a press).
constexpr const char* kShellHasSeen = R"js(
  const [counter, count, done] = arguments;
  const start = Date.now();
  (function poll() {
    if (window[counter] >= count) {
      window.__QUARLANE__.invoke("plugin:window|is_visible", { label: "main" })
        .then(() => done(true), () => done(false));
    } else if (Date.now() - start > 8000) {
      done(false);
    } else {
      setTimeout(poll, 20);
    }
  })();
)js";

// The centre of the element that the selector `arguments[0]` finds, in the page's coordinates.
constexpr const char* kCentreOf = R"js(
  const r = document.querySelector(arguments[0]).getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
)js";

using WindowManager = DesktopSession::WindowManager;

std::string window_manager_name(const ::testing::TestParamInfo<WindowManager>& info) {
  return info.param == WindowManager::metacity ? "metacity" : "openbox";
}

class DesktopWindow : public ::testing::Test {
 protected:
  explicit DesktopWindow(DesktopSession::Options options = {}) : desktop_(options) {}
  void SetUp() override { ASSERT_TRUE(desktop_.ok()) << desktop_.problem(); }

  // Starts the test shell under the driver and waits for the page's bridge.
  void start_app(WebDriver& driver, const std::vector<std::string>& args = {},
                 const std::string& binary = kShell) {
    ASSERT_TRUE(driver.start(binary, args)) << driver.problem();
    auto ready = driver.execute_async(kWaitForBridge);
    ASSERT_TRUE(ready) << ready.error();
    ASSERT_EQ(*ready, Json(true)) << "the page's bridge never appeared";
  }

  Json invoke(WebDriver& driver, const std::string& command, const Json& args = Json::object()) {
    auto answer = driver.execute_async(kInvoke, Json::array({command, args}));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }

  std::optional<std::string> wait_for_window(std::chrono::milliseconds limit = 10s) {
    std::optional<std::string> window;
    eventually([&] { return (window = desktop_.visible_window("Quarlane")).has_value(); }, limit);
    return window;
  }

  // The window's place and size, and whether the shell says it is maximised.
  struct WindowState {
    Geometry geometry;
    bool maximised = false;
    bool operator==(const WindowState&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const WindowState& state) {
      return out << state.geometry << (state.maximised ? " maximised" : "");
    }
  };

  // Waits until the window is in the state `want`; the last state seen.
  WindowState wait_for_state(WebDriver& driver, const std::string& window,
                             const WindowState& want) {
    WindowState seen;
    eventually(
        [&] {
          const auto geometry = geometry_of(desktop_, window);
          const Json maximised = invoke(driver, "plugin:window|is_maximized", {{"label", "main"}});
          if (!geometry || !maximised.contains("ok")) return false;
          seen = {*geometry, maximised["ok"] == Json(true)};
          return seen == want;
        },
        10s);
    return seen;
  }

  // A point of the title bar that moves the window, found once the page has settled at the
  // window's present size, and at least 20 px along from the last point taken, so that a press
  // there never counts as a further click of one before.
  std::optional<Point> drag_point(WebDriver& driver, const std::string& window) {
    const auto geometry = geometry_of(desktop_, window);
    if (!geometry) return std::nullopt;
    const auto points =
        driver.execute_async(kSettledDragPoints, Json::array({geometry->width, geometry->height}));
    if (!points || !points->is_array()) return std::nullopt;
    for (const Json& p : *points) {
      const Point point{p[0].get<int>(), p[1].get<int>()};
      if (!last_point_ || std::abs(point.x - last_point_->x) >= 20) {
        last_point_ = point;
        return point;
      }
    }
    return std::nullopt;
  }

  // Moves the pointer to `point` and runs xdotool's `actions` there, once the element under the
  // point is found to be a drag region.
  ::testing::AssertionResult on_title_bar(WebDriver& driver, const std::string& window,
                                          const Point& point,
                                          const std::vector<std::string>& actions) {
    const auto marked = driver.execute(kDragRegionAt, Json::array({point.x, point.y}));
    if (!marked || *marked != Json(true)) {
      return ::testing::AssertionFailure()
             << "no drag region at " << point.x << "," << point.y << " just before the press";
    }
    std::vector<std::string> args = {"mousemove", "--window", window, std::to_string(point.x),
                                     std::to_string(point.y)};
    args.insert(args.end(), actions.begin(), actions.end());
    if (!desktop_.xdotool(args)) return ::testing::AssertionFailure() << "xdotool failed";
    return ::testing::AssertionSuccess();
  }

  // True once the page has counted `count` of `counter` and the shell has had what it sent.
  bool shell_has_seen(WebDriver& driver, const char* counter, int count) {
    const auto seen = driver.execute_async(kShellHasSeen, Json::array({counter, count}));
    return seen && *seen == Json(true);
  }

  DesktopSession desktop_;
  std::optional<Point> last_point_;
};

// The same window tests under each window manager.
class DesktopWindowUnder : public DesktopWindow,
                           public ::testing::WithParamInterface<WindowManager> {
 protected:
  DesktopWindowUnder() : DesktopWindow({.window_manager = GetParam()}) {}
};

TEST_F(DesktopWindow, StartsWithItsWindowShowingThePageAndIsPhotographed) {
  WebDriver driver(desktop_);
  start_app(driver);
  EXPECT_EQ(invoke(driver, "plugin:app|version"), Json({{"ok", "1.2.2"}}));
  EXPECT_TRUE(driver.current_url().starts_with("quarlane://app/")) << driver.current_url();

  const auto window = wait_for_window();
  ASSERT_TRUE(window) << "no visible window named Quarlane";
  const auto geometry = desktop_.xdotool({"getwindowgeometry", "--shell", *window});
  ASSERT_TRUE(geometry);
  EXPECT_NE(geometry->find("WIDTH=1100"), std::string::npos) << *geometry;
  EXPECT_NE(geometry->find("HEIGHT=720"), std::string::npos) << *geometry;

  // The page has drawn something before the picture is taken.
  auto drawn = driver.execute_async(R"js(
    const done = arguments[0];
    const start = Date.now();
    (function poll() {
      if (document.body && document.body.innerText.trim().length > 0) done(true);
      else if (Date.now() - start > 8000) done(false);
      else setTimeout(poll, 50);
    })();
  )js");
  ASSERT_TRUE(drawn && *drawn == Json(true));
  const std::filesystem::path picture =
      std::filesystem::path(QUARLANE_SCREENSHOT_DIR) / "desktop-window.png";
  // The picture is kept once the page is painted: far more than a few colours on screen.
  std::filesystem::remove(picture);
  std::optional<std::string> colours;
  EXPECT_TRUE(eventually(
      [&] {
        if (!desktop_.screenshot(picture)) return false;
        colours =
            run_capture({"convert", picture.string(), "-format", "%k", "info:"}, desktop_.env());
        return colours && std::atoi(colours->c_str()) > 50;
      },
      15s))
      << picture << " colours: " << colours.value_or("none");
}

TEST_F(DesktopWindow, PageListsALocalFolderAndReceivesACoreEventThroughTheBridge) {
  Sandbox folder;
  folder.write("report.txt", "hello");
  const std::string feed = (desktop_.home() / "events").string();
  ASSERT_EQ(mkfifo(feed.c_str(), 0600), 0);

  WebDriver driver(desktop_);
  start_app(driver, {"--event-feed", feed});

  const Json listing = invoke(driver, "list_local", {{"path", folder.path().string()}});
  ASSERT_TRUE(listing.contains("ok")) << listing.dump();
  ASSERT_TRUE(listing["ok"].is_array()) << listing.dump();
  bool found = false;
  for (const Json& entry : listing["ok"]) {
    found = found || (entry.is_object() && entry.value("name", "") == "report.txt");
  }
  EXPECT_TRUE(found) << listing.dump();

  // The page listens the way its bridge module does: a callback id, then the shell's listen.
  auto listening = driver.execute_async(R"js(
    const done = arguments[0];
    const bridge = window.__QUARLANE__;
    window.__received = [];
    const handler = bridge.listen("transfer-progress", (event) => window.__received.push(event));
    bridge.invoke("plugin:event|listen",
                  { event: "transfer-progress", target: { kind: "Any" }, handler: handler })
      .then((id) => done(id), (reason) => done({ err: reason }));
  )js");
  ASSERT_TRUE(listening && listening->is_number()) << (listening ? listening->dump() : "");

  // A core event, emitted from another thread through the application handle.
  const int writer = open(feed.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string payload =
      R"({"remote_path":"/a \"quoted\" </script>","transferred":1,"total":2,)"
      R"("status":"downloading","checksum":"idle","message":null})";
  const std::string line = "transfer-progress\t" + payload + "\n";
  ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(writer);

  auto received = driver.execute_async(R"js(
    const done = arguments[0];
    const start = Date.now();
    (function poll() {
      if (window.__received.length > 0) done(window.__received);
      else if (Date.now() - start > 5000) done([]);
      else setTimeout(poll, 50);
    })();
  )js");
  ASSERT_TRUE(received) << received.error();
  ASSERT_EQ(received->size(), 1u) << received->dump();
  const Json& event = (*received)[0];
  EXPECT_EQ(event["event"], "transfer-progress");
  EXPECT_EQ(event["id"], *listening);
  EXPECT_EQ(event["payload"], Json::parse(payload));
}

TEST_F(DesktopWindow, ABurstOfCoreEventsReachesEveryListenerWholeAndInOrder) {
  const std::string feed = (desktop_.home() / "events").string();
  ASSERT_EQ(mkfifo(feed.c_str(), 0600), 0);
  WebDriver driver(desktop_);
  start_app(driver, {"--event-feed", feed});

  // Two listeners of "transfer-progress" (the first throws now and then) and one of
  // "watch-scan", registered the way the page's bridge module does it.
  auto listening = driver.execute_async(R"js(
    const done = arguments[0];
    const bridge = window.__QUARLANE__;
    window.__heard = { first: [], second: [], scan: [] };
    const listen = (event, cb) => bridge.invoke("plugin:event|listen",
        { event: event, target: { kind: "Any" }, handler: bridge.listen(event, cb) });
    Promise.all([
      listen("transfer-progress", (e) => {
        window.__heard.first.push(e.payload);
        if (e.payload.transferred % 97 === 0) throw new Error("a listener that fails");
      }),
      listen("transfer-progress", (e) => window.__heard.second.push(e.payload)),
      listen("watch-scan", (e) => window.__heard.scan.push(e.payload)),
    ]).then(() => done(true), (reason) => done({ err: reason }));
  )js");
  ASSERT_TRUE(listening && *listening == Json(true)) << (listening ? listening->dump() : "");

  // One write of many events, as a copy of many small files sends them.
  constexpr int kEvents = 3000;
  Json progress = Json::array();
  Json scans = Json::array();
  std::string burst;
  for (int i = 0; i < kEvents; ++i) {
    Json payload;
    std::string event;
    if (i % 5 == 4) {
      event = "watch-scan";
      payload = {{"scanId", "s1"},
                 {"kind", "file"},
                 {"path", "/m/é \"" + std::to_string(i)},
                 {"state", "new"}};
      scans.push_back(payload);
    } else {
      event = "transfer-progress";
      payload = {{"remote_path", "/a </script> " + std::to_string(i)},
                 {"transferred", i},
                 {"total", kEvents},
                 {"status", "downloading"},
                 {"checksum", "idle"},
                 {"message", nullptr}};
      progress.push_back(payload);
    }
    burst += event + "\t" + payload.dump() + "\n";
  }
  const int writer = open(feed.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  for (std::size_t at = 0; at < burst.size();) {
    const ssize_t n = write(writer, burst.data() + at, burst.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
  close(writer);

  auto heard = driver.execute_async(R"js(
    const [progress, scans, done] = arguments;
    const start = Date.now();
    (function poll() {
      const h = window.__heard;
      if ((h.second.length >= progress && h.scan.length >= scans) || Date.now() - start > 15000) {
        done(h);
      } else {
        setTimeout(poll, 50);
      }
    })();
  )js",
                                    Json::array({progress.size(), scans.size()}));
  ASSERT_TRUE(heard) << heard.error();
  EXPECT_EQ((*heard)["first"], progress);
  EXPECT_EQ((*heard)["second"], progress);
  EXPECT_EQ((*heard)["scan"], scans);
}

TEST_F(DesktopWindow, ShellCommandsOutsideTheCapabilityAreRefused) {
  WebDriver driver(desktop_);
  start_app(driver);
  for (const char* command : {"plugin:process|exit", "plugin:window|unminimize",
                              "plugin:window|set_size", "plugin:fs|read_file"}) {
    const Json answer = invoke(driver, command, {{"label", "main"}});
    ASSERT_TRUE(answer.contains("err")) << command << ": " << answer.dump();
    ASSERT_TRUE(answer["err"].is_string()) << command;
    EXPECT_NE(answer["err"].get<std::string>().find("not allowed"), std::string::npos)
        << command << ": " << answer.dump();
  }
  EXPECT_EQ(invoke(driver, "cancel_Transfers"),
            Json({{"err", "Command cancel_Transfers not found"}}));
  EXPECT_EQ(invoke(driver, "cancel_transfers"), Json({{"ok", nullptr}}));
}

TEST_F(DesktopWindow, NavigationToAnotherOriginDoesNotHappen) {
  FakeServer elsewhere;
  elsewhere.reply("GET", "/", Reply{200, "<html>elsewhere</html>", {}, "text/html"});
  const std::filesystem::path shell_log = desktop_.home() / "shell.log";
  WebDriver driver(desktop_);
  start_app(driver, {"--shell-log", shell_log.string()});

  auto served = driver.execute_async(R"js(
    const done = arguments[0];
    Promise.all([fetch("/index.html"), fetch("/no-such-file.js")]).then(
      ([page, missing]) => done([page.status, page.headers.get("content-type"), missing.status]),
      (e) => done(String(e)));
  )js");
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ((*served)[0], 200);
  EXPECT_EQ((*served)[1], "text/html");
  EXPECT_EQ((*served)[2], 404);

  auto tried = driver.execute(
      "const popup = window.open(arguments[0] + '/popup');"
      "location.href = arguments[0] + '/';"
      "return popup === null;",
      Json::array({elsewhere.origin()}));
  ASSERT_TRUE(tried) << tried.error();
  EXPECT_EQ(*tried, Json(true));
  // The shell says when it has refused the navigation; only then is "none happened" known.
  const std::string refused = "navigation refused " + elsewhere.origin() + "/\n";
  EXPECT_TRUE(
      eventually([&] { return file_text(shell_log).find(refused) != std::string::npos; }, 10s))
      << "the shell's log: " << file_text(shell_log);
  EXPECT_TRUE(driver.current_url().starts_with("quarlane://app/")) << driver.current_url();
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(invoke(driver, "plugin:app|version"), Json({{"ok", "1.2.2"}}));
}

TEST_F(DesktopWindow, CloseHidesTheWindowAndASecondLaunchShowsItAgain) {
  Child app({kShell}, desktop_.env(), (desktop_.home() / "app.log").string());
  auto window = wait_for_window();
  ASSERT_TRUE(window) << "no visible window named Quarlane";

  ASSERT_TRUE(desktop_.xdotool({"windowactivate", "--sync", *window}));
  ASSERT_TRUE(desktop_.xdotool({"key", "--clearmodifiers", "alt+F4"}));
  EXPECT_TRUE(eventually([&] { return !desktop_.visible_window("Quarlane"); }))
      << "the window did not hide";
  EXPECT_TRUE(app.running()) << "closing the window ended the process";

  int code = -1;
  const auto second = run_capture({kShell, "/some/file.txt"}, desktop_.env(), 8s, &code);
  ASSERT_TRUE(second) << "the second launch did not end within 8 s";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(wait_for_window(8s)) << "the first instance did not show its window again";
  const auto all = desktop_.xdotool({"search", "--onlyvisible", "--name", "^Quarlane$"});
  ASSERT_TRUE(all);
  EXPECT_EQ(std::count(all->begin(), all->end(), '\n'), 1) << "more than one window: " << *all;
  EXPECT_TRUE(app.running());
}

TEST(DesktopTray, QuitFromTheTrayMenuEndsTheProcessWithExitCodeZero) {
  DesktopSession desktop({.tray_host = true});
  ASSERT_TRUE(desktop.ok()) << desktop.problem();
  const std::filesystem::path shell_log = desktop.home() / "shell.log";
  Child app({kShell, "--shell-log", shell_log.string()}, desktop.env(),
            (desktop.home() / "app.log").string());
  ASSERT_TRUE(eventually([&] { return desktop.visible_window("Quarlane").has_value(); }, 10s));

  const auto centre = tray_icon_centre(desktop);
  ASSERT_TRUE(centre) << "the tray icon was not embedded";
  const auto& [cx, cy] = *centre;
  std::optional<int> code;
  for (int attempt = 0; attempt < 2 && !code; ++attempt) {
    ASSERT_TRUE(desktop.xdotool({"mousemove", cx, cy, "click", "3"}));
    // The menu opens on the release and holds the keyboard from then on.
    const auto opened = [&] {
      const std::string text = file_text(shell_log);
      std::size_t count = 0;
      for (auto at = text.find("tray menu open\n"); at != std::string::npos;
           at = text.find("tray menu open\n", at + 1)) {
        ++count;
      }
      return count > static_cast<std::size_t>(attempt);
    };
    ASSERT_TRUE(eventually(opened, 10s)) << "the tray menu did not open";
    ASSERT_TRUE(desktop.xdotool({"key", "Down", "Down", "Return"}));
    code = app.wait_exit(5s);
  }
  ASSERT_TRUE(code) << "the process did not end after Quit Quarlane";
  EXPECT_EQ(*code, 0);
}

// The window has no system frame: its own edges and corners resize it, down to its minimum.
TEST_F(DesktopWindow, APressOnAnEdgeOrCornerDraggedResizesTheWindowDownToItsMinimum) {
  WebDriver driver(desktop_);
  start_app(driver);
  const auto window = wait_for_window();
  ASSERT_TRUE(window);
  const struct {
    const char* where;
    int x, y;    // the press, from the window's top-left corner (negative: from the far side)
    int dx, dy;  // the drag
    Geometry want;
  } cases[] = {
      {"1 px inside the right edge", -1, 360, 100, 0, {100, 100, 1200, 720}},
      {"3 px inside the right edge", -3, 360, 100, 0, {100, 100, 1200, 720}},
      {"5 px inside the right edge", -5, 360, 100, 0, {100, 100, 1200, 720}},
      {"on the bottom edge", 550, -2, 0, 60, {100, 100, 1100, 780}},
      {"on the bottom-right corner", -2, -2, 60, 40, {100, 100, 1160, 760}},
      {"on the left edge", 2, 360, -50, 0, {50, 100, 1150, 720}},
      {"on the top-left corner", 3, 3, 40, 30, {140, 130, 1060, 690}},
      {"on the corner, dragged far inwards", -2, -2, -600, -500, {100, 100, 900, 560}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_TRUE(desktop_.xdotool({"windowsize", *window, "1100", "720"}));
    ASSERT_TRUE(desktop_.xdotool({"windowmove", *window, "100", "100"}));
    const Geometry start = {100, 100, 1100, 720};
    ASSERT_EQ(wait_for_geometry(desktop_, *window, [&](const Geometry& g) { return g == start; }),
              start);
    // The window's content is laid out at the new size once the page has it too.
    ASSERT_TRUE(eventually([&] {
      const auto size = driver.execute("return [window.innerWidth, window.innerHeight];");
      return size && *size == Json::array({start.width, start.height});
    }));
    const int x = c.x < 0 ? start.width + c.x : c.x;
    const int y = c.y < 0 ? start.height + c.y : c.y;
    ASSERT_TRUE(desktop_.xdotool({"mousemove", "--window", *window, std::to_string(x),
                                  std::to_string(y), "mousedown", "1"}));
    ASSERT_TRUE(desktop_.xdotool(
        {"mousemove_relative", "--", std::to_string(c.dx / 2), std::to_string(c.dy / 2)}));
    ASSERT_TRUE(desktop_.xdotool({"mousemove_relative", "--", std::to_string(c.dx - c.dx / 2),
                                  std::to_string(c.dy - c.dy / 2), "mouseup", "1"}));
    EXPECT_EQ(wait_for_geometry(desktop_, *window, [&](const Geometry& g) { return g == c.want; }),
              c.want);
  }
}

class DesktopTrayWindow : public ::testing::TestWithParam<WindowManager> {};

// Closing to the tray and showing again keeps the window where and as it was, and a window
// hidden maximised is restored afterwards to the place and size it had before it was maximised.
TEST_P(DesktopTrayWindow, HiddenAndShownAgainTheWindowKeepsItsPlaceSizeAndMaximisedState) {
  DesktopSession desktop({.tray_host = true, .window_manager = GetParam()});
  ASSERT_TRUE(desktop.ok()) << desktop.problem();
  WebDriver driver(desktop);
  ASSERT_TRUE(driver.start(kShell, {})) << driver.problem();
  auto ready = driver.execute_async(kWaitForBridge);
  ASSERT_TRUE(ready && *ready == Json(true));
  std::optional<std::string> window;
  ASSERT_TRUE(
      eventually([&] { return (window = desktop.visible_window("Quarlane")).has_value(); }, 10s));
  const auto tray = tray_icon_centre(desktop);
  ASSERT_TRUE(tray) << "the tray icon was not embedded";
  const auto maximised = [&] {
    auto answer = driver.execute_async(
        kInvoke, Json::array({"plugin:window|is_maximized", Json{{"label", "main"}}}));
    return answer && (*answer)["ok"] == Json(true);
  };

  enum class Hide { red_button, alt_f4 };
  enum class Show { second_launch, tray_click };
  const struct {
    const char* name;
    Geometry place;  // where the window is put before it is hidden, wholly on the screen
    bool maximise;
    Hide hide;
    Show show;
  } cases[] = {
      {"red button, second launch",
       {250, 150, 1100, 720},
       false,
       Hide::red_button,
       Show::second_launch},
      {"Alt+F4, tray click", {300, 60, 1000, 640}, false, Hide::alt_f4, Show::tray_click},
      {"red button, tray click", {420, 260, 950, 600}, false, Hide::red_button, Show::tray_click},
      // Maximised, the red button lies under the tray host at the screen's top-left corner.
      {"maximised, Alt+F4, second launch",
       {200, 120, 1100, 720},
       true,
       Hide::alt_f4,
       Show::second_launch},
      {"maximised, Alt+F4, tray click", {230, 170, 900, 560}, true, Hide::alt_f4, Show::tray_click},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (maximised()) {
      (void)driver.execute_async(kInvoke, Json::array({"plugin:window|toggle_maximize", Json{}}));
      ASSERT_TRUE(eventually([&] { return !maximised(); }));
    }
    ASSERT_TRUE(desktop.xdotool(
        {"windowsize", *window, std::to_string(c.place.width), std::to_string(c.place.height)}));
    ASSERT_TRUE(desktop.xdotool(
        {"windowmove", *window, std::to_string(c.place.x), std::to_string(c.place.y)}));
    ASSERT_EQ(wait_for_geometry(desktop, *window, [&](const Geometry& g) { return g == c.place; }),
              c.place);
    if (c.maximise) {
      (void)driver.execute_async(kInvoke, Json::array({"plugin:window|toggle_maximize", Json{}}));
      ASSERT_TRUE(eventually(maximised));
    }
    const Geometry before = *geometry_of(desktop, *window);

    if (c.hide == Hide::red_button) {
      const auto button = driver.execute(kCentreOf, Json::array({".cf-l-r"}));
      ASSERT_TRUE(button) << button.error();
      ASSERT_TRUE(desktop.xdotool({"mousemove", "--window", *window,
                                   std::to_string((*button)[0].get<int>()),
                                   std::to_string((*button)[1].get<int>()), "click", "1"}));
    } else {
      ASSERT_TRUE(desktop.xdotool({"windowactivate", "--sync", *window}));
      ASSERT_TRUE(desktop.xdotool({"key", "--clearmodifiers", "alt+F4"}));
    }
    ASSERT_TRUE(eventually([&] { return !desktop.visible_window("Quarlane"); }))
        << "the window did not hide";

    if (c.show == Show::second_launch) {
      int code = -1;
      ASSERT_TRUE(run_capture({kShell}, desktop.env(), 8s, &code));
      EXPECT_EQ(code, 0);
    } else {
      ASSERT_TRUE(desktop.xdotool({"mousemove", tray->first, tray->second, "click", "1"}));
    }
    ASSERT_TRUE(eventually([&] { return desktop.visible_window("Quarlane").has_value(); }, 10s))
        << "the window did not come back";
    EXPECT_EQ(wait_for_geometry(desktop, *window, [&](const Geometry& g) { return g == before; }),
              before);
    EXPECT_EQ(maximised(), c.maximise);
    if (c.maximise) {
      (void)driver.execute_async(kInvoke, Json::array({"plugin:window|toggle_maximize", Json{}}));
      EXPECT_EQ(
          wait_for_geometry(desktop, *window, [&](const Geometry& g) { return g == c.place; }),
          c.place)
          << "restored after the tray";
      EXPECT_TRUE(eventually([&] { return !maximised(); }));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, DesktopTrayWindow,
                         ::testing::Values(WindowManager::openbox, WindowManager::metacity),
                         window_manager_name);

// A double click on the title bar at an ordinary pace maximises and restores; a press moved
// less than the drag threshold is the page's click and leaves the window where it was; a drag
// past the threshold moves the window. Each step starts from the window's state read back, at
// a point found once the page has settled and checked just before the press.
TEST_F(DesktopWindow, ADoubleClickOnTheTitleBarMaximisesAndRestoresAndADragMovesIt) {
  WebDriver driver(desktop_);
  start_app(driver);
  const auto window = wait_for_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(driver.execute(kFollowPointer));
  const Geometry start = {100, 100, 1100, 720};
  const Geometry screen = {0, 0, 1400, 900};
  ASSERT_TRUE(desktop_.xdotool({"windowmove", *window, "100", "100"}));

  for (const char* pause_ms : {"150", "300"}) {
    SCOPED_TRACE(std::string("clicks ") + pause_ms + " ms apart");
    for (const bool maximise : {true, false}) {
      const WindowState from = maximise ? WindowState{start, false} : WindowState{screen, true};
      const Geometry to = maximise ? screen : start;
      ASSERT_EQ(wait_for_state(driver, *window, from), from);
      const auto point = drag_point(driver, *window);
      ASSERT_TRUE(point) << "the page did not settle with a drag region in its title bar";
      ASSERT_TRUE(on_title_bar(driver, *window, *point,
                               {"click", "--repeat", "2", "--delay", pause_ms, "1"}));
      ASSERT_EQ(wait_for_geometry(desktop_, *window, [&](const Geometry& g) { return g == to; }),
                to);
    }
  }

  // Below the drag threshold the press and its release stay with the page: the window has not
  // moved once the page has its release.
  ASSERT_EQ(wait_for_state(driver, *window, {start, false}), (WindowState{start, false}));
  const auto releases = driver.execute("return window.__releases;");
  ASSERT_TRUE(releases && releases->is_number());
  auto point = drag_point(driver, *window);
  ASSERT_TRUE(point) << "the page did not settle with a drag region in its title bar";
  ASSERT_TRUE(on_title_bar(driver, *window, *point, {"mousedown", "1"}));
  ASSERT_TRUE(desktop_.xdotool({"mousemove_relative", "--", "2", "1"}));
  ASSERT_TRUE(desktop_.xdotool({"mouseup", "1"}));
  ASSERT_TRUE(shell_has_seen(driver, "__releases", releases->get<int>() + 1))
      << "the page did not get the release";
  EXPECT_EQ(geometry_of(desktop_, *window).value_or(Geometry{}), start);

  // Past the threshold the window follows the pointer, the pressed point staying under it.
  point = drag_point(driver, *window);
  ASSERT_TRUE(point) << "the page did not settle with a drag region in its title bar";
  ASSERT_TRUE(on_title_bar(driver, *window, *point, {"mousedown", "1"}));
  ASSERT_TRUE(desktop_.xdotool({"mousemove_relative", "--", "2", "1"}));
  ASSERT_TRUE(desktop_.xdotool({"mousemove_relative", "--", "18", "9"}));
  const Geometry caught_up = {120, 110, 1100, 720};
  EXPECT_EQ(stir_until_at(desktop_, *window, caught_up), caught_up);
  ASSERT_TRUE(desktop_.xdotool({"mousemove_relative", "--", "100", "70"}));
  const Geometry moved = {220, 180, 1100, 720};
  EXPECT_EQ(wait_for_geometry(desktop_, *window, [&](const Geometry& g) { return g == moved; }),
            moved);
  ASSERT_TRUE(desktop_.xdotool({"mouseup", "1"}));
}

// A flick of the title bar: the button goes up a few milliseconds after the pointer passed
// the drag threshold, before the window manager has taken the pointer. The window does not
// stay stuck to the pointer: moved on, the pointer reaches another point of the page with the
// window where it was, and a double click there maximises the window (and restores it to
// that place).
TEST_P(DesktopWindowUnder, AFlickOfTheTitleBarLeavesTheWindowFreeOfThePointer) {
  WebDriver driver(desktop_);
  start_app(driver);
  const auto window = wait_for_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(driver.execute(kFollowPointer));
  const Geometry start = {100, 100, 1100, 720};
  const Geometry screen = {0, 0, 1400, 900};
  ASSERT_TRUE(desktop_.xdotool({"windowmove", *window, "100", "100"}));
  ASSERT_EQ(wait_for_state(driver, *window, {start, false}), (WindowState{start, false}));

  const auto press = drag_point(driver, *window);
  ASSERT_TRUE(press) << "the page did not settle with a drag region in its title bar";
  ASSERT_TRUE(on_title_bar(driver, *window, *press, {"mousedown", "1"}));
  ASSERT_TRUE(shell_has_seen(driver, "__presses", 1)) << "the page did not get the press";
  // Past the threshold and released while the shell is held still: it finds both waiting and
  // asks for the move when the button is already up, as a busy shell does after a flick.
  const auto pid = desktop_.xdotool({"getwindowpid", *window});
  ASSERT_TRUE(pid) << "the window names no process";
  const pid_t shell = std::stoi(*pid);
  ASSERT_EQ(kill(shell, SIGSTOP), 0);
  const bool flicked =
      desktop_.xdotool({"mousemove_relative", "--", "20", "10", "mouseup", "1"}).has_value();
  ASSERT_EQ(kill(shell, SIGCONT), 0);
  ASSERT_TRUE(flicked);
  ASSERT_EQ(wait_for_geometry(desktop_, *window, [&](const Geometry& g) { return g == start; }),
            start);

  // The pointer moves on. A window stuck to it would keep the pressed point under the pointer,
  // and the window manager holding the pointer, the page would see no move at all.
  auto point = drag_point(driver, *window);
  ASSERT_TRUE(point) << "the page did not settle with a drag region in its title bar";
  ASSERT_TRUE(on_title_bar(driver, *window, *point, {}));
  const Json at = Json::array({point->x, point->y});
  EXPECT_TRUE(eventually([&] {
    const auto seen = driver.execute("return window.__pointer;");
    return seen && *seen == at;
  })) << "the page never saw the pointer at "
      << at.dump();
  EXPECT_EQ(geometry_of(desktop_, *window).value_or(Geometry{}), start);

  // A double click right after maximises the window; another restores it where it was.
  ASSERT_TRUE(
      on_title_bar(driver, *window, *point, {"click", "--repeat", "2", "--delay", "150", "1"}));
  ASSERT_EQ(wait_for_state(driver, *window, {screen, true}), (WindowState{screen, true}))
      << "the double click after the flick did not maximise the window";
  point = drag_point(driver, *window);
  ASSERT_TRUE(point) << "the page did not settle with a drag region in its title bar";
  ASSERT_TRUE(
      on_title_bar(driver, *window, *point, {"click", "--repeat", "2", "--delay", "150", "1"}));
  EXPECT_EQ(wait_for_state(driver, *window, {start, false}), (WindowState{start, false}));
}

// How often `line` stands in the shell's log.
int log_count(const std::filesystem::path& log, const std::string& line) {
  const std::string text = file_text(log);
  int count = 0;
  for (auto at = text.find(line + "\n"); at != std::string::npos;
       at = text.find(line + "\n", at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++count;
  }
  return count;
}

// The window manager is asked to call a move off only on the release of the press that asked
// for it. After a move that the window manager ended itself (its release never reached the
// shell), a press on an edge asks for a resize; its release, reaching the page once the
// window manager has let go of the pointer, is followed by no cancel.
TEST_F(DesktopWindow, OnlyTheReleaseOfThePressThatStartedAMoveCallsItOff) {
  const std::filesystem::path shell_log = desktop_.home() / "shell.log";
  WebDriver driver(desktop_);
  start_app(driver, {"--shell-log", shell_log.string()});
  const auto window = wait_for_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(driver.execute(kFollowPointer));
  const auto counted = [&](const char* counter) {
    const auto n = driver.execute(std::string("return window.") + counter + ";");
    return n && n->is_number() ? n->get<int>() : -1;
  };

  const struct {
    const char* name;
    int x, y;    // the press, from the window's top-left corner (negative: from the far side)
    int dx, dy;  // where the pointer goes before the release, onto the page
  } cases[] = {
      {"the right edge", -2, 360, -40, 0},
      {"the top edge above the title bar", 300, 1, 0, 20},
      {"the bottom-left corner", 2, -2, 40, -40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Geometry start = {100, 100, 1100, 720};
    ASSERT_TRUE(desktop_.xdotool({"windowsize", *window, "1100", "720"}));
    ASSERT_TRUE(desktop_.xdotool({"windowmove", *window, "100", "100"}));
    ASSERT_EQ(wait_for_state(driver, *window, {start, false}), (WindowState{start, false}));

    // A move that the window manager takes over and ends on the release itself.
    const int moves = log_count(shell_log, "window manager move");
    const auto point = drag_point(driver, *window);
    ASSERT_TRUE(point) << "the page did not settle with a drag region in its title bar";
    const int presses = counted("__presses");
    ASSERT_TRUE(on_title_bar(driver, *window, *point, {"mousedown", "1"}));
    ASSERT_TRUE(shell_has_seen(driver, "__presses", presses + 1));
    ASSERT_TRUE(desktop_.xdotool({"mousemove_relative", "--", "20", "10"}));
    const Geometry moved = {120, 110, 1100, 720};
    ASSERT_EQ(stir_until_at(desktop_, *window, moved), moved);
    ASSERT_TRUE(desktop_.xdotool({"mouseup", "1"}));
    ASSERT_EQ(log_count(shell_log, "window manager move"), moves + 1);
    const int cancels = log_count(shell_log, "window manager cancel move");
    const int releases = counted("__releases");

    // The press on the edge starts the window manager's resize, which Escape calls off; the
    // release, over the page, then reaches the page.
    const int resizes = log_count(shell_log, "window manager resize");
    const int x = c.x < 0 ? moved.width + c.x : c.x;
    const int y = c.y < 0 ? moved.height + c.y : c.y;
    ASSERT_TRUE(desktop_.xdotool({"mousemove", "--window", *window, std::to_string(x),
                                  std::to_string(y), "mousedown", "1"}));
    ASSERT_TRUE(
        eventually([&] { return log_count(shell_log, "window manager resize") == resizes + 1; }));
    ASSERT_TRUE(eventually([&] {
      (void)desktop_.xdotool(
          {"mousemove_relative", "--", std::to_string(c.dx / 2), std::to_string(c.dy / 2)});
      (void)desktop_.xdotool(
          {"mousemove_relative", "--", std::to_string(-c.dx / 2), std::to_string(-c.dy / 2)});
      (void)desktop_.xdotool(
          {"mousemove_relative", "--", std::to_string(c.dx / 2), std::to_string(c.dy / 2)});
      return geometry_of(desktop_, *window).value_or(Geometry{}) != moved;
    })) << "the window manager did not resize";
    ASSERT_TRUE(desktop_.xdotool({"key", "Escape"}));
    ASSERT_EQ(wait_for_geometry(desktop_, *window, [&](const Geometry& g) { return g == moved; }),
              moved);
    ASSERT_TRUE(desktop_.xdotool({"mousemove_relative", "--", std::to_string(c.dx / 2),
                                  std::to_string(c.dy / 2), "mouseup", "1"}));
    ASSERT_TRUE(shell_has_seen(driver, "__releases", releases + 1))
        << "the page did not get the release: " << file_text(shell_log);
    EXPECT_EQ(log_count(shell_log, "window manager cancel move"), cancels) << file_text(shell_log);
  }
}

// Escape during a move: the window manager puts the window back and ends the move, and lets go
// of the pointer. The release that follows reaches the page, and the shell asks nothing of the
// window manager for a move that is already over.
TEST_P(DesktopWindowUnder, AMoveEndedByEscapeIsOverAndItsReleaseCallsNothingOff) {
  const std::filesystem::path shell_log = desktop_.home() / "shell.log";
  WebDriver driver(desktop_);
  start_app(driver, {"--shell-log", shell_log.string()});
  const auto window = wait_for_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(driver.execute(kFollowPointer));
  const Geometry start = {100, 100, 1100, 720};
  ASSERT_TRUE(desktop_.xdotool({"windowsize", *window, "1100", "720"}));
  ASSERT_TRUE(desktop_.xdotool({"windowmove", *window, "100", "100"}));
  ASSERT_EQ(wait_for_state(driver, *window, {start, false}), (WindowState{start, false}));

  const auto point = drag_point(driver, *window);
  ASSERT_TRUE(point) << "the page did not settle with a drag region in its title bar";
  ASSERT_TRUE(on_title_bar(driver, *window, *point, {"mousedown", "1"}));
  ASSERT_TRUE(shell_has_seen(driver, "__presses", 1)) << "the page did not get the press";
  ASSERT_TRUE(desktop_.xdotool({"mousemove_relative", "--", "20", "10"}));
  const Geometry moved = {120, 110, 1100, 720};
  ASSERT_EQ(stir_until_at(desktop_, *window, moved), moved);
  ASSERT_EQ(log_count(shell_log, "window manager move"), 1) << file_text(shell_log);

  ASSERT_TRUE(desktop_.xdotool({"key", "Escape"}));
  ASSERT_EQ(wait_for_geometry(desktop_, *window, [&](const Geometry& g) { return g == start; }),
            start)
      << "Escape did not put the window back";
  ASSERT_TRUE(desktop_.xdotool({"mouseup", "1"}));
  ASSERT_TRUE(shell_has_seen(driver, "__releases", 1))
      << "the page did not get the release: " << file_text(shell_log);
  EXPECT_EQ(log_count(shell_log, "window manager cancel move"), 0) << file_text(shell_log);
  EXPECT_EQ(geometry_of(desktop_, *window).value_or(Geometry{}), start);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, DesktopWindowUnder,
                         ::testing::Values(WindowManager::openbox, WindowManager::metacity),
                         window_manager_name);

// What has the focus: its accessible name, whether it matches :focus-visible, and its
// outline's style and width as drawn.
constexpr const char* kFocusRing = R"js(
  const e = document.activeElement;
  if (e === null || e === document.body) return null;
  const style = getComputedStyle(e);
  return [e.getAttribute("aria-label") || e.textContent, e.matches(":focus-visible"),
          style.outlineStyle, style.outlineWidth, document.hasFocus()];
)js";

// How many pixels of the square `size` around (x, y) differ clearly between two pictures.
int changed_pixels(DesktopSession& desktop, const std::filesystem::path& a,
                   const std::filesystem::path& b, int x, int y, int size) {
  const std::string crop = std::to_string(size) + "x" + std::to_string(size) + "+" +
                           std::to_string(x - size / 2) + "+" + std::to_string(y - size / 2);
  const auto count = run_capture({"convert",     "(",
                                  a.string(),    "-crop",
                                  crop,          "+repage",
                                  ")",           "(",
                                  b.string(),    "-crop",
                                  crop,          "+repage",
                                  ")",           "-compose",
                                  "difference",  "-composite",
                                  "-colorspace", "gray",
                                  "-threshold",  "10%",
                                  "-format",     "%[fx:round(mean*w*h)]",
                                  "info:"},
                                 desktop.env());
  return count ? std::atoi(count->c_str()) : -1;
}

// A title bar button that the keyboard gave the focus shows its ring, drawn on the screen,
// whatever came before: a click on an empty spot of the title bar (its start, its top edge),
// no click, a drag of the title bar, another window's focus, the window minimised from the
// keyboard and restored.
TEST_F(DesktopWindow, AWindowButtonFocusedByTheKeyboardShowsItsRing) {
  enum class Before { click, click_top_edge, nothing, drag, other_window, minimised };
  const struct {
    const char* name;
    Before before;
    std::size_t first;  // the button the first Tab reaches
  } cases[] = {
      {"a click on the title bar's empty start", Before::click, 0},
      {"a click on the top edge", Before::click_top_edge, 0},
      {"no click", Before::nothing, 0},
      {"a drag of the title bar, then a click", Before::drag, 0},
      {"another window focused, then a click", Before::other_window, 0},
      // Return pressed Minimize, which keeps the focus.
      {"minimised from the keyboard and restored, then a click", Before::minimised, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebDriver driver(desktop_);
    start_app(driver);
    const auto window = wait_for_window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(driver.execute(kFollowPointer));
    const Geometry start = {100, 100, 1100, 720};
    ASSERT_TRUE(desktop_.xdotool({"windowmove", *window, "100", "100"}));
    ASSERT_EQ(wait_for_state(driver, *window, {start, false}), (WindowState{start, false}));
    ASSERT_TRUE(drag_point(driver, *window)) << "the page did not settle";
    // The title bar's empty start, left of the buttons.
    const std::vector<std::string> click_start = {"mousemove", "--window", *window, "10",
                                                  "23",        "click",    "1"};
    Child other;
    switch (c.before) {
      case Before::click:
        ASSERT_TRUE(desktop_.xdotool(click_start));
        break;
      case Before::click_top_edge:
        ASSERT_TRUE(desktop_.xdotool({"mousemove", "--window", *window, "300", "2", "click", "1"}));
        break;
      case Before::nothing:
        ASSERT_TRUE(desktop_.xdotool({"windowactivate", "--sync", *window}));
        break;
      case Before::drag: {
        const auto point = drag_point(driver, *window);
        ASSERT_TRUE(point);
        ASSERT_TRUE(on_title_bar(driver, *window, *point, {"mousedown", "1"}));
        ASSERT_TRUE(shell_has_seen(driver, "__presses", 1));
        ASSERT_TRUE(desktop_.xdotool({"mousemove_relative", "--", "20", "10"}));
        const Geometry moved = {120, 110, 1100, 720};
        ASSERT_EQ(stir_until_at(desktop_, *window, moved), moved);
        ASSERT_TRUE(desktop_.xdotool({"mouseup", "1"}));
        ASSERT_TRUE(desktop_.xdotool(click_start));
        break;
      }
      case Before::other_window: {
        other = Child({"xev", "-name", "Other", "-geometry", "200x200+1150+650"}, desktop_.env());
        std::optional<std::string> id;
        ASSERT_TRUE(
            eventually([&] { return (id = desktop_.visible_window("Other")).has_value(); }));
        ASSERT_TRUE(desktop_.xdotool({"windowactivate", "--sync", *id}));
        ASSERT_TRUE(desktop_.xdotool(click_start));
        break;
      }
      case Before::minimised:
        ASSERT_TRUE(desktop_.xdotool(click_start));
        ASSERT_TRUE(desktop_.xdotool({"key", "Tab", "Tab", "Return"}));
        ASSERT_TRUE(eventually([&] { return !desktop_.visible_window("Quarlane"); }));
        ASSERT_TRUE(desktop_.xdotool({"windowactivate", "--sync", *window}));
        ASSERT_TRUE(wait_for_window());
        ASSERT_TRUE(desktop_.xdotool(click_start));
        break;
    }
    const std::filesystem::path before = desktop_.home() / "before.png";
    const std::filesystem::path now = desktop_.home() / "now.png";
    ASSERT_TRUE(desktop_.screenshot(before));
    const struct {
      const char* name;
      const char* selector;
    } buttons[] = {{"Close to tray", ".cf-l-r"}, {"Minimize", ".cf-l-y"}, {"Zoom", ".cf-l-g"}};
    for (std::size_t i = c.first; i < std::size(buttons); ++i) {
      const auto& [name, selector] = buttons[i];
      SCOPED_TRACE(name);
      ASSERT_TRUE(desktop_.xdotool({"key", "Tab"}));
      Json seen;
      ASSERT_TRUE(eventually([&] {
        const auto focus = driver.execute(kFocusRing);
        if (focus) seen = *focus;
        return focus && focus->is_array() && (*focus)[0] == name;
      })) << seen.dump();
      EXPECT_EQ(seen[1], true) << seen.dump();
      EXPECT_NE(seen[2], "none") << seen.dump();
      EXPECT_NE(seen[3], "0px") << seen.dump();
      EXPECT_EQ(seen[4], true) << seen.dump();
      // The ring is drawn: the pixels around the button change.
      const auto centre = driver.execute(kCentreOf, Json::array({selector}));
      ASSERT_TRUE(centre);
      const Geometry at = geometry_of(desktop_, *window).value_or(Geometry{});
      const int x = at.x + (*centre)[0].get<int>();
      const int y = at.y + (*centre)[1].get<int>();
      int changed = 0;
      EXPECT_TRUE(eventually([&] {
        changed = desktop_.screenshot(now) ? changed_pixels(desktop_, before, now, x, y, 20) : -1;
        return changed >= 12;
      })) << changed
          << " pixels changed around the button at " << x << "," << y;
    }
  }
}

// The folder picker opens at the folder the page asks for, else at the home folder:
// accepted as it opens, it answers with that folder.
TEST_F(DesktopWindow, TheFolderPickerOpensAtTheFolderAskedForElseAtHome) {
  Sandbox sandbox;
  const std::filesystem::path copies = sandbox.path() / "copies";
  std::filesystem::create_directories(copies);
  WebDriver driver(desktop_);
  start_app(driver);
  const struct {
    const char* name;
    Json options;
    std::filesystem::path opens_at;
  } cases[] = {
      {"an existing folder", {{"directory", true}, {"defaultPath", copies.string()}}, copies},
      {"no folder", {{"directory", true}}, desktop_.home()},
      {"a folder that is not there",
       {{"directory", true}, {"defaultPath", (sandbox.path() / "gone").string()}},
       desktop_.home()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = driver.execute(R"js(
      window.__picked = undefined;
      window.__QUARLANE__.invoke("plugin:dialog|open", { options: arguments[0] })
        .then((v) => { window.__picked = { ok: v }; }, (e) => { window.__picked = { err: e }; });
      return true;
    )js",
                                 Json::array({c.options}));
    ASSERT_TRUE(opened) << opened.error();
    std::optional<std::string> picker;
    ASSERT_TRUE(eventually(
        [&] { return (picker = desktop_.visible_window("Select folder")).has_value(); }, 10s))
        << "the picker did not open";
    ASSERT_TRUE(desktop_.xdotool({"windowactivate", "--sync", *picker}));
    ASSERT_TRUE(desktop_.xdotool({"key", "--clearmodifiers", "alt+s"}));
    Json picked;
    ASSERT_TRUE(eventually(
        [&] {
          auto answer =
              driver.execute("return window.__picked === undefined ? null : window.__picked;");
          if (answer && !answer->is_null()) picked = *answer;
          return !picked.is_null();
        },
        10s))
        << "the picker gave no answer";
    EXPECT_EQ(picked, Json({{"ok", c.opens_at.string()}}));
  }
}

// The picker is modal to the window, and one at a time: asked for again while it is open, the
// shell answers the new request at once as cancelled and opens no second picker; the open
// picker answers its own request, once. When it has answered, the next request opens one.
TEST_F(DesktopWindow, TheFolderPickerIsModalToTheWindowAndOneAtATime) {
  Sandbox sandbox;
  const std::filesystem::path copies = sandbox.path() / "copies";
  std::filesystem::create_directories(copies);
  WebDriver driver(desktop_);
  start_app(driver);
  const auto window = wait_for_window();
  ASSERT_TRUE(window);
  // Every answer each request gets, by the request's number.
  const auto ask = [&](int request, const Json& options) {
    return driver.execute(R"js(
      const [request, options] = arguments;
      window.__answers = window.__answers || {};
      const answers = (window.__answers[request] = []);
      window.__QUARLANE__.invoke("plugin:dialog|open", { options: options })
        .then((v) => answers.push({ ok: v }), (e) => answers.push({ err: e }));
      return true;
    )js",
                          Json::array({request, options}));
  };
  const auto answers = [&](int request) {
    const auto got =
        driver.execute("return window.__answers[arguments[0]];", Json::array({request}));
    return got ? *got : Json();
  };
  const auto answered = [&](int request) {
    Json got;
    eventually([&] { return !(got = answers(request)).empty(); }, 10s);
    return got;
  };
  const auto just = [](Json value) { return Json::array({Json{{"ok", std::move(value)}}}); };
  const auto pickers = [&] {
    const auto found = desktop_.xdotool({"search", "--onlyvisible", "--name", "^Select folder$"});
    return found ? std::count(found->begin(), found->end(), '\n') : 0;
  };
  const auto property = [&](const std::string& id, const char* name) {
    return run_capture({"xprop", "-id", id, name}, desktop_.env()).value_or("");
  };

  ASSERT_TRUE(ask(1, {{"directory", true}, {"defaultPath", copies.string()}}));
  std::optional<std::string> picker;
  ASSERT_TRUE(eventually(
      [&] { return (picker = desktop_.visible_window("Select folder")).has_value(); }, 10s))
      << "the picker did not open";
  std::ostringstream main_id;
  main_id << "window id # 0x" << std::hex << std::stoul(*window);
  EXPECT_NE(property(*picker, "WM_TRANSIENT_FOR").find(main_id.str()), std::string::npos)
      << property(*picker, "WM_TRANSIENT_FOR");
  EXPECT_NE(property(*picker, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos)
      << property(*picker, "_NET_WM_STATE");

  ASSERT_TRUE(ask(2, {{"directory", true}}));
  EXPECT_EQ(answered(2), just(nullptr)) << "the second request was not answered at once";
  EXPECT_EQ(pickers(), 1);
  EXPECT_EQ(answers(1), Json::array());

  ASSERT_TRUE(desktop_.xdotool({"windowactivate", "--sync", *picker}));
  ASSERT_TRUE(desktop_.xdotool({"key", "--clearmodifiers", "alt+s"}));
  EXPECT_EQ(answered(1), just(copies.string()));
  ASSERT_TRUE(eventually([&] { return pickers() == 0; })) << "the picker did not close";

  ASSERT_TRUE(ask(3, {{"directory", true}}));
  ASSERT_TRUE(eventually(
      [&] { return (picker = desktop_.visible_window("Select folder")).has_value(); }, 10s))
      << "the picker did not open again";
  ASSERT_TRUE(desktop_.xdotool({"windowactivate", "--sync", *picker}));
  ASSERT_TRUE(desktop_.xdotool({"key", "Escape"}));
  EXPECT_EQ(answered(3), just(nullptr));
  // One answer per request, however the others went.
  EXPECT_EQ(answers(1), just(copies.string()));
  EXPECT_EQ(answers(2), just(nullptr));
}

// True while one of the shell's tooltips is on screen.
bool tooltip_shown(DesktopSession& desktop) {
  const auto windows = desktop.xdotool({"search", "--onlyvisible", "--name", ""});
  if (!windows) return false;
  std::istringstream ids(*windows);
  for (std::string id; std::getline(ids, id);) {
    const auto type = run_capture({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}, desktop.env());
    if (type && type->find("_NET_WM_WINDOW_TYPE_TOOLTIP") != std::string::npos) return true;
  }
  return false;
}

// A tooltip goes with what it belongs to, also while the pointer stays where it is.
TEST_F(DesktopWindow, ANativeTooltipGoesOnAPressWhenItsElementGoesAndWhenADialogOpens) {
  WebDriver driver(desktop_);
  start_app(driver);
  const auto window = wait_for_window();
  ASSERT_TRUE(window);
  const struct {
    const char* name;
    const char* script;  // run with the pointer resting on the element; empty: a press
  } cases[] = {
      {"a press", ""},
      {"its element goes", "document.getElementById('tip-probe').remove(); return true;"},
      {"a dialog opens",
       "document.querySelector('button[aria-label=\"Settings\"]').click(); return true;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = driver.execute(R"js(
      document.getElementById("tip-probe")?.remove();
      const probe = document.createElement("button");
      probe.id = "tip-probe";
      probe.title = "A tooltip";
      probe.style.cssText = "position:fixed;left:300px;top:300px;width:120px;height:40px;z-index:1";
      document.body.appendChild(probe);
      return true;
    )js");
    ASSERT_TRUE(placed) << placed.error();
    // The pointer rests on the element, stirring a pixel now and then as a hand does: GTK
    // drops a tooltip still waiting to show when the quick-browse spell of the last one
    // lapses, and only a move brings it back.
    bool shown = false;
    for (int step = 0; step < 8 && !shown; ++step) {
      const char* x = step % 2 == 0 ? "350" : "352";
      ASSERT_TRUE(desktop_.xdotool({"mousemove", "--window", *window, x, "310"}));
      shown = eventually([&] { return tooltip_shown(desktop_); }, 1500ms);
    }
    ASSERT_TRUE(shown) << "no tooltip";
    if (*c.script == '\0') {
      ASSERT_TRUE(desktop_.xdotool({"mousedown", "1"}));
      EXPECT_TRUE(eventually([&] { return !tooltip_shown(desktop_); }, 10s));
      ASSERT_TRUE(desktop_.xdotool({"mouseup", "1"}));
    } else {
      ASSERT_TRUE(driver.execute(c.script));
      EXPECT_TRUE(eventually([&] { return !tooltip_shown(desktop_); }, 10s));
    }
    // Whatever dialog opened is closed again.
    (void)desktop_.xdotool({"key", "Escape"});
    ASSERT_TRUE(eventually([&] {
      auto open = driver.execute("return document.querySelector('[aria-modal]') !== null;");
      return open && *open == Json(false);
    }));
  }
}

TEST_F(DesktopWindow, AValidUpdateIsInstalledAndTheApplicationRestarts) {
  Sandbox sandbox;
  const SigningKey key = SigningKey::create(sandbox.path() / "key");
  const std::filesystem::path installed = sandbox.path() / "app" / "quarlane";
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(kShell, installed);
  const std::filesystem::path marker = sandbox.path() / "restarted";
  const std::string package = "#!/bin/sh\necho \"restarted $*\" > '" + marker.string() + "'\n";
  const std::filesystem::path package_file = sandbox.write("package", package);

  // Packages are taken over HTTPS only: the fake sits behind a loopback HTTPS front whose
  // certificate the shell is told to trust.
  FakeServer server;
  TlsFileServer https(sandbox.path() / "files", server.origin());
  ASSERT_TRUE(https.running()) << https.failure();
  const auto certificate = sandbox.write("front.pem", https.certificate());
  server.reply("GET", "/latest.json",
               Reply{200, update_manifest(
                              "9.9.9", https.origin() + "/upstream/package",
                              key.sign(package_file, "timestamp:1 file:package version:9.9.9"))});
  server.reply("GET", "/package", Reply{200, package, {}, "application/octet-stream"});

  WebDriver driver(desktop_);
  start_app(driver,
            {"--updater-endpoint", server.origin() + "/latest.json", "--updater-pubkey",
             key.public_key_base64(), "--trust-ca", certificate.string()},
            installed.string());
  const Json found = invoke(driver, "plugin:updater|check");
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_EQ(found["ok"]["version"], "9.9.9");

  auto installing = driver.execute_async(R"js(
    const done = arguments[0];
    const bridge = window.__QUARLANE__;
    const messages = [];
    const channel = bridge.listen("__channel", (message) => messages.push(message));
    bridge.invoke("plugin:updater|download_and_install", { onEvent: channel }).then(
      () => done({ ok: messages }), (reason) => done({ err: reason }));
  )js");
  ASSERT_TRUE(installing) << installing.error();
  ASSERT_TRUE(installing->contains("ok")) << installing->dump();
  const Json& messages = (*installing)["ok"];
  ASSERT_GE(messages.size(), 3u) << messages.dump();
  EXPECT_EQ(messages.front(),
            Json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    received += messages[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(messages.back(), Json({{"event", "Finished"}}));
  EXPECT_EQ(Sandbox::read(installed), package);

  (void)driver.execute("window.__QUARLANE__.invoke('plugin:process|restart', {}); return true;");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }))
      << "the application did not restart into the new version";
  EXPECT_EQ(Sandbox::read(marker).rfind("restarted --automation", 0), 0u) << Sandbox::read(marker);
}

}  // namespace
}  // namespace quarlane::testing
