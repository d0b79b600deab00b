// Switches that only the test build of the shell honours (the release executable links
// test_hooks_off.cc, which ignores every argument): WebDriver automation, the updater's
// endpoint and key, and a feed of events to emit through the application handle.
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
};

TestHooks test_hooks(int argc, char** argv);

}  // namespace quarlane::desktop
