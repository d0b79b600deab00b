// Wires the shell together and runs it: the single-instance application, the window with
// the page, the tray, and the ports through which the shell's commands and the core reach
// them. Each part lives in its own file; this one only connects them. Main thread only.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>

#include "base/log.h"
#include "desktop/folder_picker.h"
#include "desktop/gobject_ptr.h"
#include "desktop/main_queue.h"
#include "desktop/main_window.h"
#include "desktop/page_view.h"
#include "desktop/shell.h"
#include "desktop/shell_commands.h"
#include "desktop/tray.h"
#include "desktop/updater.h"

namespace quarlane::desktop {
namespace {

// Exit status shared by every start-up failure that goes through fatal, set apart from the normal
// exit_code of 0.
constexpr int kExitFatal = 101;

// _exit leaves at once without running atexit handlers or static destructors and without flushing
// stdio buffers, so the message must be logged before it.
[[noreturn]] void fatal(const std::string& message) {
  log_line(message);
  _exit(kExitFatal);
}

// The one object that every port, signal handler and page callback reaches by reference; page,
// window, picker and tray stay null until the application's startup signal fills them in.
struct Shell {
  ShellSetup setup;
  Updater updater;
  GObjectPtr<GtkApplication> app;
  GObjectPtr<GdkPixbuf> icon;
  std::unique_ptr<PageView> page;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<FolderPicker> picker;
  std::unique_ptr<Tray> tray;
  ShellPorts ports;
  int exit_code = 0;
};

// Appends a line to the test build's shell log, when one was asked for.
void log_for_tests(const Shell& shell, const std::string& line) {
  // Each line reopens the file in append mode and closes it at the end of the call, so lines from
  // earlier steps are kept and this one is written before the function returns.
  if (!shell.setup.hooks.shell_log) return;
  std::ofstream log(*shell.setup.hooks.shell_log, std::ios::app);
  log << line << '\n';
}

// Copies the updater section of the config and lets test hooks override it: --updater-endpoint
// replaces the whole endpoint list, so a config with two endpoints checks only the given one.
UpdaterSettings updater_settings(const ShellSetup& setup) {
  const UpdaterConfig& config = setup.context.config->updater;
  UpdaterSettings settings;
  settings.endpoints.assign(config.endpoints.begin(), config.endpoints.end());
  settings.pubkey = config.pubkey;
  settings.current_version = setup.context.config->version;
  if (setup.hooks.updater_endpoint) settings.endpoints = {*setup.hooks.updater_endpoint};
  if (setup.hooks.updater_pubkey) settings.pubkey = *setup.hooks.updater_pubkey;
  settings.http = setup.dispatcher->app().http;
  return settings;
}

// Decodes the embedded PNG and accepts only a 32x32 image with an alpha channel; any failure gives
// null, which create_main_window treats as fatal.
GObjectPtr<GdkPixbuf> load_icon(std::span<const unsigned char> png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != 32 ||
      gdk_pixbuf_get_height(pixbuf) != 32 || !gdk_pixbuf_get_has_alpha(pixbuf)) {
    return nullptr;
  }
  // gdk_pixbuf_loader_get_pixbuf lends the pixbuf without a reference, so it is referenced here
  // before the loader is released at the end of this function.
  return take_ref(pixbuf);
}

// Replaces the process with a fresh run of the same executable and the saved arguments; execv
// needs a null-terminated array of char pointers, which point into setup.argv's strings.
[[noreturn]] void restart(ShellSetup& setup) {
  std::vector<char*> argv;
  for (std::string& arg : setup.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Flushes every stdio stream, because exec discards buffered output that has not been written
  // yet.
  std::fflush(nullptr);
  execv(setup.executable.c_str(), argv.data());
  fatal("restart failed: " + std::string(std::strerror(errno)));
}

// The lambdas capture the Shell by reference and dereference window, picker and page, which only
// create_main_window sets, so no port may run before startup.
void connect_ports(Shell& shell) {
  ShellPorts& ports = shell.ports;
  ports.window = [&shell](WindowOp op, commands::Resolver resolver) {
    shell.window->run(op, std::move(resolver));
  };
  ports.pick = [&shell](PickerOptions options, commands::Resolver resolver) {
    shell.picker->open(std::move(options), std::move(resolver));
  };
  ports.open_url = [](const std::string& url) { return launch_default_uri(url); };
  ports.emit = [&shell](const std::string& event, std::string payload) {
    shell.page->delivery().event(event, payload);
  };
  ports.check_update = [&shell](commands::Resolver resolver) {
    shell.updater.check(std::move(resolver));
  };
  ports.install_update = [&shell](std::optional<std::uint64_t> channel,
                                  commands::Resolver resolver) {
    // Left empty when the page gave no channel; the updater checks for an empty callback before
    // reporting.
    Updater::Progress progress;
    if (channel) {
      progress = [&shell, handler = *channel](std::string message_json) {
        // The page is only touched on the main thread, so each progress message is posted to the
        // main queue, moved into the task so it outlives this call.
        main_queue().post([&shell, handler, message = std::move(message_json)] {
          shell.page->delivery().channel(handler, message);
        });
      };
    }
    shell.updater.download_and_install(std::move(progress), std::move(resolver));
  };
  ports.restart = [&shell] { restart(shell.setup); };
}

// Every page call: the shell's own commands through their table, the core's through the
// dispatcher.
void on_page_call(Shell& shell, PageCall call, commands::Resolver resolver) {
  // Commands that parse as the shell's own run through the command table; everything else is moved
  // whole into an Invocation for the core's dispatcher.
  if (const auto command = parse_shell_command(call.command)) {
    ShellCommandContext context{*shell.setup.context.config, shell.page->delivery().listeners(),
                                shell.ports};
    run_shell_command(context, call.command, *command, call.args, std::move(resolver));
    return;
  }
  shell.setup.dispatcher->handle(
      commands::Invocation{std::move(call.command), std::move(call.args), std::move(resolver)});
}

// Order matters: the icon is needed by the window, the page's view by the window, and the window
// by the picker as its parent.
void create_main_window(Shell& shell) {
  const AppConfig& config = *shell.setup.context.config;
  shell.icon = load_icon(shell.setup.context.icon_png);
  if (!shell.icon) fatal("Failed to setup app: the default window icon is missing");

  PageViewOptions options;
  // For example a window URL of "index.html" gives kPageOrigin followed by "/index.html".
  options.page = std::string(kPageOrigin) + "/" + std::string(config.window.url);
  options.application_name = std::string(config.package_name);
  options.automation = shell.setup.hooks.automation;
  options.console_to_stdout = shell.setup.hooks.page_console;
  options.on_call = [&shell](PageCall call, commands::Resolver resolver) {
    on_page_call(shell, std::move(call), std::move(resolver));
  };
  options.on_refused = [&shell](const std::string& uri) {
    log_for_tests(shell, "navigation refused " + uri);
  };
  shell.page = std::make_unique<PageView>(std::move(options));
  *shell.setup.core_events = [&shell](std::string_view event, const std::string& payload) {
    shell.page->delivery().event(event, payload);
  };

  shell.window = std::make_unique<MainWindow>(shell.app.get(), config.window,
                                              GTK_WIDGET(shell.page->view()), shell.icon.get());
  shell.window->on_request([&shell](std::string_view request) {
    log_for_tests(shell, "window manager " + std::string(request));
  });
  shell.picker = std::make_unique<FolderPicker>(shell.window->window());
  // Loading starts only after the window and picker exist, so calls the page makes while loading
  // find their ports ready.
  shell.page->load_unless_automated();
  shell.window->show_at_start(config.window);
}

void on_startup(GApplication* app, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // Without this hold the application would quit once it has no visible window.
  g_application_hold(app);  // lives on in the tray while hidden
  create_main_window(shell);
  // Made after the window, because its show action and its image come from the window and the icon
  // created there.
  auto tray = Tray::create(shell.icon.get(),
                           TrayActions{
                               .show = [&shell] { shell.window->show(); },
                               .quit =
                                   [&shell] {
                                     // Quitting ends g_application_run, whose caller then returns
                                     // this exit code.
                                     shell.exit_code = 0;
                                     g_application_quit(G_APPLICATION(shell.app.get()));
                                   },
                               .menu_opened = [&shell] { log_for_tests(shell, "tray menu open"); },
                           });
  if (!tray) fatal("Failed to setup app: " + tray.error());
  shell.tray = std::move(*tray);
}

// Also runs for the first launch, where is_remote is false and the window has already been shown
// by show_at_start.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  // A second launch: its arguments and working directory are not used; the running
  // instance only shows its window.
  if (g_application_command_line_get_is_remote(command_line)) {
    static_cast<Shell*>(data)->window->show();
  }
  return 0;
}

}  // namespace

int run_shell(ShellSetup setup, int argc, char** argv) {
  // gtk_init_check fails when no display can be opened.
  if (!gtk_init_check(&argc, &argv)) {
    fatal("error while running the application: cannot open the display");
  }
  // The shell lives until the process ends: start-up leaves with _exit and tears nothing
  // down, so it is never destroyed.
  auto shell = std::make_unique<Shell>();
  // Setup is moved in first because updater_settings and the identifier below read it from the
  // Shell.
  shell->setup = std::move(setup);
  shell->updater =
      Updater(*shell->setup.runtime, updater_settings(shell->setup), shell->setup.executable);
  connect_ports(*shell);
  const std::string id(shell->setup.context.config->identifier);
  // With G_APPLICATION_HANDLES_COMMAND_LINE, a second launch forwards its command line to the
  // running instance's command-line signal and then exits.
  shell->app.reset(gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  if (!shell->app) fatal("error while running the application: invalid identifier");
  g_signal_connect(shell->app.get(), "startup", G_CALLBACK(on_startup), shell.get());
  g_signal_connect(shell->app.get(), "command-line", G_CALLBACK(on_command_line), shell.get());
  // Blocks in the main loop until g_application_quit.
  const int status = g_application_run(G_APPLICATION(shell->app.get()), argc, argv);
  // A failing status with no window means start-up never finished; once the window exists,
  // exit_code is returned instead of status.
  if (status != 0 && !shell->window) {
    fatal("error while running the application: exit status " + std::to_string(status));
  }
  // release leaves the Shell with no owner, so the references captured in callbacks stay valid
  // until the process ends.
  return shell.release()->exit_code;
}

}  // namespace quarlane::desktop
