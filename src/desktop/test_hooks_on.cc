#include <string_view>

#include "desktop/test_hooks.h"

namespace quarlane::desktop {

TestHooks test_hooks(int argc, char** argv) {
  TestHooks hooks;
  // Tests never reach past the loopback: the page's automatic update check goes to a
  // closed local port unless a test names its own update server.
  hooks.updater_endpoint = "http://127.0.0.1:9/download/quarlane/latest.json";
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--automation") {
      hooks.automation = true;
    } else if (flag == "--page-console") {
      hooks.page_console = true;
    } else if (flag == "--updater-endpoint" && has_value) {
      hooks.updater_endpoint = argv[++i];
    } else if (flag == "--updater-pubkey" && has_value) {
      hooks.updater_pubkey = argv[++i];
    } else if (flag == "--event-feed" && has_value) {
      hooks.event_feed = argv[++i];
    } else if (flag == "--shell-log" && has_value) {
      hooks.shell_log = argv[++i];
    }
  }
  return hooks;
}

}  // namespace quarlane::desktop
