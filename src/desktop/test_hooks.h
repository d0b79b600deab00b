// Switches that only the test build of the shell honours (the release executable links
// test_hooks_off.cc, which ignores every argument): WebDriver automation, the updater's
// endpoint and key, a feed of events to emit through the application handle, a log of the
// shell's own steps that tests wait for, the core's endpoints and refresh tokens (the
// window against loopback stand-ins of the providers) and a certificate to trust.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarlane::desktop {

struct TestHooks {
  bool automation = false;                      // --automation (WebKitWebDriver)
  bool page_console = false;                    // --page-console: page messages to stdout
  std::optional<std::string> updater_endpoint;  // --updater-endpoint URL
  std::optional<std::string> updater_pubkey;    // --updater-pubkey BASE64
  std::optional<std::string> event_feed;        // --event-feed FIFO: "name<TAB>json" lines
  // --shell-log FILE: one line per refused navigation ("navigation refused URL"), per
  // opened tray menu ("tray menu open") and per request made of the window manager
  // ("window manager move", "window manager resize", "window manager cancel move"), written
  // once the step has been taken.
  std::optional<std::string> shell_log;
  // --base NAME=URL: replaces one of the core's endpoints by its name.
  std::vector<std::pair<std::string, std::string>> endpoints;
  // --refresh-token PROVIDER=TOKEN: the core keeps its refresh tokens in memory, starting
  // with these, instead of in the system's store.
  std::vector<std::pair<std::string, std::string>> refresh_tokens;
  // --trust-ca FILE: PEM certificates trusted besides the embedded roots (a loopback HTTPS
  // stand-in's own).
  std::optional<std::string> trust_ca;
};

TestHooks test_hooks(int argc, char** argv);

}  // namespace quarlane::desktop
