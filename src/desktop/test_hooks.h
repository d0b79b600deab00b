// Switches that only the test build of the shell honours (the release executable links
// test_hooks_off.cc, which ignores every argument): WebDriver automation, the updater's
// endpoint and key, a feed of events to emit through the application handle, and a log of
// the shell's own steps that tests wait for.
#pragma once

#include <optional>
#include <string>

namespace quarlane::desktop {

struct TestHooks {
  bool automation = false;                      // --automation (WebKitWebDriver)
  bool page_console = false;                    // --page-console: page messages to stdout
  std::optional<std::string> updater_endpoint;  // --updater-endpoint URL
  std::optional<std::string> updater_pubkey;    // --updater-pubkey BASE64
  std::optional<std::string> event_feed;        // --event-feed FIFO: "name<TAB>json" lines
  // --shell-log FILE: one line per refused navigation ("navigation refused URL") and per
  // opened tray menu ("tray menu open"), written once the step has been taken.
  std::optional<std::string> shell_log;
};

TestHooks test_hooks(int argc, char** argv);

}  // namespace quarlane::desktop
