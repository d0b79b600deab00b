// A private desktop for window tests: Xvfb on a display it picks itself, a D-Bus session
// bus, a window manager (openbox, or metacity on request) and, on request, a tray host
// (trayer); plus the helpers
// the tests drive it with (child processes, xdotool, a screenshot, WebKitWebDriver).
// Everything is stopped when the session ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"

namespace quarlane::testing {

// A child process with its own process group, killed (SIGKILL to the group) when dropped.
class Child {
 public:
  Child() = default;
  // `pass_fd`, when given, becomes the child's fd 3.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& output_file = "/dev/null", int pass_fd = -1);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // The exit code once the child has ended within `limit`; nothing if it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  void kill_now();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end (at most `limit`) and returns its standard output.
std::optional<std::string> run_capture(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5),
                                       int* exit_code = nullptr);

class DesktopSession {
 public:
  enum class WindowManager { openbox, metacity };
  struct Options {
    bool tray_host = false;
    WindowManager window_manager = WindowManager::openbox;
  };
  explicit DesktopSession(Options options);
  DesktopSession() : DesktopSession(Options{}) {}
  ~DesktopSession();

  // The environment for programs on this desktop (DISPLAY, the bus, private XDG folders).
  const std::vector<std::string>& env() const { return env_; }
  const std::filesystem::path& home() const { return home_; }
  bool ok() const { return ok_; }
  // The window manager's process, to hold it still (SIGSTOP) while a step must find it so.
  pid_t window_manager() const { return window_manager_.pid(); }
  const std::string& problem() const { return problem_; }

  // xdotool with these arguments; its output, or nothing when it failed.
  std::optional<std::string> xdotool(const std::vector<std::string>& args);
  // The visible top-level window named exactly `title`, if any.
  std::optional<std::string> visible_window(const std::string& title);
  // Saves a screenshot of the whole screen; true when the file was written.
  bool screenshot(const std::filesystem::path& file);

 private:
  std::filesystem::path home_;
  std::vector<std::string> env_;
  Child xvfb_, bus_, window_manager_, tray_;
  bool ok_ = false;
  std::string problem_;
};

// The window manager's program name, which GoogleTest also prints for a test's parameter.
std::string name_of(DesktopSession::WindowManager window_manager);
inline void PrintTo(DesktopSession::WindowManager window_manager, std::ostream* out) {
  *out << name_of(window_manager);
}

// A minimal W3C WebDriver client for WebKitWebDriver, which it starts on a free port.
class WebDriver {
 public:
  explicit WebDriver(const DesktopSession& desktop);
  ~WebDriver();

  // Starts the application `binary` with `args` under automation; false on failure.
  bool start(const std::string& binary, const std::vector<std::string>& args);
  // Runs an async script (its last argument is the callback) and returns its value.
  Result<Json, std::string> execute_async(const std::string& script,
                                          const Json& args = Json::array());
  Result<Json, std::string> execute(const std::string& script, const Json& args = Json::array());
  std::string current_url();
  const std::string& problem() const { return problem_; }

 private:
  Result<Json, std::string> request(const std::string& method, const std::string& path,
                                    const Json& body, std::chrono::seconds timeout);

  Child driver_;
  int port_ = 0;
  std::string session_;
  std::string problem_;
};

}  // namespace quarlane::testing
