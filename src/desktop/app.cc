#include "desktop/app.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "base/log.h"
#include "commands/dispatcher.h"
#include "desktop/bridge.h"
#include "desktop/context.h"
#include "desktop/main_queue.h"
#include "desktop/shell.h"
#include "http/ca_bundle.h"
#include "platform/app_handle.h"
#include "runtime/runtime.h"

namespace quarlane::desktop {
namespace {

constexpr std::size_t kContextStack = 0x800000;
constexpr int kExitFatal = 101;

[[noreturn]] void fatal(const std::string& message) {
  log_line(message);
  _exit(kExitFatal);
}

struct ContextJob {
  std::optional<Result<AppContext, std::string>> result;
};

void* make_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = generated_context();
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

// Builds the context on a named thread with an 8 MiB stack while this thread waits.
AppContext context_on_large_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread{};
  const int error = pthread_create(&thread, &attr, &make_context, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    fatal("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
  }
  pthread_setname_np(thread, "generated-ctx");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fatal("the generated application context failed during its creation" +
          (job.result ? ": " + job.result->error() : std::string()));
  }
  return **job.result;
}

std::string own_executable(const char* argv0) {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

// The handle the core reaches the shell through: events and the URL opener hop to the
// main thread; the application-data folder is the XDG one; refresh tokens go to the
// system's credential store.
platform::AppHandle make_app_handle(std::shared_ptr<CoreEventSink> core_events) {
  platform::AppHandle app;
  app.emit = [core_events](std::string_view event, std::string payload) {
    main_queue().post_event(core_events, std::string(event), std::move(payload));
  };
  app.app_data_dir = [] { return platform::default_app_data_dir(); };
  app.credentials = platform::system_credentials();
  app.open_url = [](const std::string& url) -> Result<void, std::string> {
    if (MainQueue::on_main_thread()) return launch_default_uri(url);
    auto done = std::make_shared<std::promise<Result<void, std::string>>>();
    auto answer = done->get_future();
    main_queue().post([done, url] { done->set_value(launch_default_uri(url)); });
    return answer.get();
  };
  return app;
}

// Test builds only: emits "name<TAB>payload" lines read from a FIFO, from a thread of its
// own, through the same handle the core uses.
void start_event_feed(const std::string& path, platform::AppHandle app) {
  std::thread([path, app = std::move(app)] {
    std::ifstream feed(path);
    std::string line;
    while (std::getline(feed, line)) {
      const auto tab = line.find('\t');
      if (tab != std::string::npos) app.emit(line.substr(0, tab), line.substr(tab + 1));
    }
  }).detach();
}

}  // namespace

int run(int argc, char** argv, TestHooks hooks) {
  // The shell's plugins, in their order: the single-instance guard (the application keyed
  // by the identifier), the URL opener, native dialogs, the updater, process control. All
  // are part of the shell; only the updater has settings (the configuration's).
  runtime::Runtime runtime;
  auto core_events = std::make_shared<CoreEventSink>();
  platform::AppHandle app = make_app_handle(core_events);
  for (const auto& [name, url] : hooks.endpoints) {
    if (!app.endpoints.set(name, url)) {
      log_line("[shell] unknown endpoint name " + name);
    }
  }
  if (!hooks.refresh_tokens.empty()) {
    app.credentials = platform::memory_credentials();
    for (const auto& [provider, token] : hooks.refresh_tokens) {
      (void)app.credentials.save(provider + "-refresh-token", token);
    }
  }
  if (hooks.trust_ca) {
    std::ifstream file(*hooks.trust_ca);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    app.http.trusted_roots = http::with_extra_roots(app.http.trusted_roots, pem);
  }
  // The core's state lives in the dispatcher for the whole run.
  commands::Dispatcher dispatcher(runtime, app);

  ShellSetup setup;
  setup.context = context_on_large_stack();
  setup.dispatcher = &dispatcher;
  setup.runtime = &runtime;
  setup.core_events = std::move(core_events);
  setup.executable = own_executable(argc > 0 ? argv[0] : nullptr);
  for (int i = 0; i < argc; ++i) setup.argv.emplace_back(argv[i]);
  if (hooks.event_feed) start_event_feed(*hooks.event_feed, app);
  setup.hooks = std::move(hooks);

  const int code = run_shell(std::move(setup), argc, argv);
  // Nothing is saved at exit and no running task is waited for.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace quarlane::desktop
