// The desktop shell on GTK 3 and WebKitGTK 4.1: the single-instance application, the main
// window with its webview on our embedded page, the tray icon and its menu, the page
// bridge and the shell's own commands. Everything here runs on the GTK main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/dispatcher.h"
#include "desktop/context.h"
#include "desktop/main_queue.h"
#include "desktop/test_hooks.h"
#include "runtime/runtime.h"

namespace quarlane::desktop {

// Where the core's events go, on the main thread: the shell points it at the page once the
// page exists; until then events are dropped.
using CoreEventSink = EventSink;

struct ShellSetup {
  AppContext context;
  commands::Dispatcher* dispatcher = nullptr;
  runtime::Runtime* runtime = nullptr;
  TestHooks hooks;
  std::string executable;         // our executable's path, for install and restart
  std::vector<std::string> argv;  // our own arguments, for restart
  std::shared_ptr<CoreEventSink> core_events;
};

// Creates the application and runs its event loop; returns the exit code that was asked
// for. A fatal start-up error ends the process with 101.
int run_shell(ShellSetup setup, int argc, char** argv);

// Opens an http, https, mailto or tel address with the system's default handler. Main
// thread only.
Result<void, std::string> launch_default_uri(const std::string& uri);

}  // namespace quarlane::desktop
