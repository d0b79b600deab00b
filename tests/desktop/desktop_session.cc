/*
 * Runs a throwaway X desktop for end-to-end tests. DesktopSession makes a private home directory,
 * starts Xvfb, a session D-Bus daemon, a window manager and optionally a tray host, then gathers
 * their environment for later programs. Child owns one spawned process group and kills and reaps
 * it when destroyed or assigned over. run_capture runs short helpers such as xprop, xdotool and
 * import to completion under a time limit. WebDriver starts WebKitWebDriver on a loopback port in
 * that environment and speaks its HTTP protocol.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "support/eventually.h"

extern char** environ;

namespace quarlane::testing {
namespace {

using namespace std::chrono_literals;

// The pointers point into the strings held by items, so items must outlive the result and stay
// unchanged. The trailing nullptr ends the list as exec requires.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// fork + exec with the child in its own process group; `pass_fd` becomes the child's fd 3.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env,
            const std::string& output_file, int pass_fd, int stdout_fd = -1) {
  // The pointer arrays are built before fork, so the child only walks memory it inherited from
  // this call's own copies of argv and env.
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(env);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // A group of its own lets kill_now signal the child and everything it starts with one kill on
  // the negated pid.
  setpgid(0, 0);
  // stdout goes to stdout_fd when one is given, as run_capture does with its pipe; otherwise it is
  // appended to output_file alongside stderr. stdin reads /dev/null.
  const int out =
      stdout_fd >= 0 ? stdout_fd : open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int err = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, 0);
  if (out >= 0) dup2(out, 1);
  if (err >= 0) dup2(err, 2);
  // A descriptor that already is 3 only has close-on-exec cleared. Otherwise dup2 copies it to 3,
  // and the copy lacks close-on-exec, so it survives exec while the O_CLOEXEC pipe ends close.
  if (pass_fd == 3) {
    fcntl(3, F_SETFD, 0);
  } else if (pass_fd >= 0) {
    dup2(pass_fd, 3);
  }
  execvpe(args[0], args.data(), envp.data());
  // Reached only if exec failed, for example when the program is not on PATH; 127 reports that to
  // the parent.
  _exit(127);
}

// Reads one byte at a time so nothing past the newline is consumed, and returns the line without
// its newline. End of file or a passed deadline gives nothing. The descriptor is made non-blocking
// so the deadline is checked between 10 ms polls.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    } else if (n == 0) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  return std::nullopt;
}

// Binding port 0 on loopback makes the kernel choose an unused port. The port is read back, then
// the socket is closed so WebKitWebDriver can take it.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string env_value(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& output_file, int pass_fd)
    : pid_(spawn(argv, env, output_file, pass_fd)) {}

// The moved-from Child is left with pid -1, so its destructor does nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

// Any process this Child already owns is killed and reaped before the other one is taken over.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_now();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { kill_now(); }

// Polls waitpid without blocking every 20 ms, and the loop runs at least once, so a zero limit
// still checks once. The result is cached: a normal exit gives its code, a signal gives 128 plus
// its number, so SIGKILL gives 137.
std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool Child::running() { return pid_ > 0 && !wait_exit(0ms); }

// Kills the group and then the child itself, then waits so no zombie is left. A child already
// reaped keeps the status it recorded.
void Child::kill_now() {
  if (pid_ <= 0) return;
  if (!status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = 128 + SIGKILL;
  }
  pid_ = -1;
}

// The child's stdout goes to a pipe and its stderr to /dev/null. The loop stops only after the
// child has exited and a read has hit end of file, so output written just before exit is kept. On
// timeout the group is killed and nothing is returned. Otherwise exit_code, when not null, gets
// the same encoding as Child::wait_exit.
std::optional<std::string> run_capture(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env,
                                       std::chrono::milliseconds limit, int* exit_code) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawn(argv, env, "/dev/null", -1, pipe_fds[1]);
  // The parent's write end must be closed, or end of file would never be seen.
  close(pipe_fds[1]);
  std::string out;
  fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (ended && n == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  close(pipe_fds[0]);
  if (!ended) {
    ::kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (exit_code != nullptr) *exit_code = code;
  return out;
}

// How long the desktop's programs may take to start: only a hang should fail a test, and
// two busy processors can take many seconds to start a window manager.
constexpr std::chrono::seconds kStartLimit{60};

// Both enum values have a case; the trailing return covers a value outside the enum.
std::string name_of(DesktopSession::WindowManager window_manager) {
  switch (window_manager) {
    case DesktopSession::WindowManager::openbox:
      return "openbox";
    case DesktopSession::WindowManager::metacity:
      return "metacity";
  }
  return "openbox";
}

DesktopSession::DesktopSession(Options options) {
  std::random_device random;
  // The process id plus a random number keeps concurrent sessions from sharing a home.
  home_ = std::filesystem::temp_directory_path() /
          ("quarlane-desktop-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  for (const char* folder : {".config", ".local/share", ".cache", "runtime"}) {
    std::filesystem::create_directories(home_ / folder);
  }
  // The XDG base directory rules expect the runtime directory to be accessible only by its owner.
  chmod((home_ / "runtime").c_str(), 0700);
  // Two clicks count as a double click within a second here rather than GTK's 400 ms: on a
  // busy machine xdotool's clicks can land further apart than it was asked to put them.
  std::filesystem::create_directories(home_ / ".config/gtk-3.0");
  std::ofstream(home_ / ".config/gtk-3.0/settings.ini")
      << "[Settings]\ngtk-double-click-time=1000\n";
  const std::string log = (home_ / "session.log").string();
  // Only PATH, HOME and LANG reach the children; the rest of the caller's environment is left out.
  const std::vector<std::string> base_env = {"PATH=" + env_value("PATH", "/usr/bin:/bin"),
                                             "HOME=" + home_.string(), "LANG=C.UTF-8"};

  // Xvfb picks a free display itself and writes its number to fd 3.
  int display_pipe[2];
  if (pipe2(display_pipe, O_CLOEXEC) != 0) {
    problem_ = "pipe failed";
    return;
  }
  // The pipe's write end becomes fd 3, matching -displayfd 3. -nolisten tcp keeps the display
  // local.
  xvfb_ = Child({"Xvfb", "-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"},
                base_env, log, display_pipe[1]);
  // Closing the parent's copy lets read_line see end of file if Xvfb exits without writing.
  close(display_pipe[1]);
  const auto display = read_line(display_pipe[0], kStartLimit);
  close(display_pipe[0]);
  if (!display || display->empty()) {
    problem_ = "Xvfb did not start";
    return;
  }

  int bus_pipe[2];
  if (pipe2(bus_pipe, O_CLOEXEC) != 0) {
    problem_ = "pipe failed";
    return;
  }
  // --print-address=3 makes the daemon write its address to fd 3, which is read the same way as
  // the display number.
  bus_ = Child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
               base_env, log, bus_pipe[1]);
  close(bus_pipe[1]);
  const auto bus = read_line(bus_pipe[0], kStartLimit);
  close(bus_pipe[0]);
  if (!bus || bus->empty()) {
    problem_ = "dbus-daemon did not start";
    return;
  }

  env_ = base_env;
  // Xvfb reports only the display number, so the colon is added here.
  env_.push_back("DISPLAY=:" + *display);
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus);
  env_.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
  env_.push_back("XDG_DATA_HOME=" + (home_ / ".local/share").string());
  env_.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
  env_.push_back("XDG_RUNTIME_DIR=" + (home_ / "runtime").string());
  env_.push_back("GDK_BACKEND=x11");
  env_.push_back("NO_AT_BRIDGE=1");
  // Xvfb has no GPU: plain software painting draws the first frame soonest.
  env_.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");

  // Metacity with its defaults, but for the session manager this desktop does not have.
  const std::string wm_name = name_of(options.window_manager);
  std::vector<std::string> wm_command = {wm_name};
  if (options.window_manager == WindowManager::metacity) wm_command.push_back("--sm-disable");
  window_manager_ = Child(wm_command, env_, log);
  // The window manager counts as ready once the root window carries _NET_SUPPORTING_WM_CHECK,
  // which xprop then prints with a window id.
  if (!eventually(
          [&] {
            const auto out = run_capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, env_);
            return out && out->find("window id") != std::string::npos;
          },
          kStartLimit)) {
    problem_ = wm_name + " did not start";
    return;
  }
  if (options.tray_host) {
    tray_ = Child({"trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                   "--height", "32", "--expand", "false", "--SetDockType", "true"},
                  env_, log);
    // trayer counts as ready once xdotool finds a window of its class.
    if (!eventually(
            [&] {
              const auto out = xdotool({"search", "--class", "trayer"});
              return out && !out->empty();
            },
            kStartLimit)) {
      problem_ = "trayer did not start";
      return;
    }
  }
  ok_ = true;
}

// A non-zero exit or a run longer than 5 s gives no result.
std::optional<std::string> DesktopSession::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  int code = -1;
  auto out = run_capture(argv, env_, 5s, &code);
  if (!out || code != 0) return std::nullopt;
  return out;
}

std::optional<std::string> DesktopSession::visible_window(const std::string& title) {
  // The title is anchored as ^title$ because xdotool matches names as a regular expression. Only
  // the first window id listed is returned.
  auto out = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  if (!out || out->empty()) return std::nullopt;
  return out->substr(0, out->find('\n'));
}

bool DesktopSession::screenshot(const std::filesystem::path& file) {
  int code = -1;
  // import draws the root window into file, and success also requires the file to be non-empty.
  const auto out = run_capture({"import", "-window", "root", file.string()}, env_, 10s, &code);
  std::error_code error;
  return out && code == 0 && std::filesystem::file_size(file, error) > 0;
}

WebDriver::WebDriver(const DesktopSession& desktop) : port_(free_port()) {
  driver_ = Child({"WebKitWebDriver", "--port=" + std::to_string(port_)}, desktop.env(),
                  (desktop.home() / "webdriver.log").string());
  // Waits, within eventually's default limit, until the driver's /status answers 200.
  eventually([&] {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1);
    auto res = client.Get("/status");
    return res && res->status == 200;
  });
}

WebDriver::~WebDriver() {
  // Ends the browser session on the driver. The driver process itself is killed by driver_'s
  // destructor.
  if (!session_.empty()) (void)request("DELETE", "/session/" + session_, Json(), 5s);
}

// Any method other than GET or DELETE is sent as a POST with body as JSON. Every accepted reply
// must be an object with a value member. That member is returned on status 200 and serialised into
// the error otherwise.
Result<Json, std::string> WebDriver::request(const std::string& method, const std::string& path,
                                             const Json& body, std::chrono::seconds timeout) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(2);
  client.set_read_timeout(static_cast<time_t>(timeout.count()));
  httplib::Result res = method == "GET"      ? client.Get(path)
                        : method == "DELETE" ? client.Delete(path)
                                             : client.Post(path, body.dump(), "application/json");
  if (!res) return fail("webdriver " + path + ": no answer");
  auto parsed = parse_json_strict(res->body);
  if (!parsed || !parsed->is_object() || !parsed->contains("value")) {
    return fail("webdriver " + path + ": bad answer " + res->body);
  }
  Json value = (*parsed)["value"];
  if (res->status != 200) return fail("webdriver " + path + ": " + value.dump());
  return success(std::move(value));
}

// --automation always comes before the caller's arguments, and the browser binary is chosen
// through the webkitgtk:browserOptions capability. On failure problem_ holds the driver's reply or
// the transport error.
bool WebDriver::start(const std::string& binary, const std::vector<std::string>& args) {
  Json browser_args = Json::array();
  browser_args.push_back("--automation");
  for (const std::string& arg : args) browser_args.push_back(arg);
  Json options = {{"binary", binary}, {"args", browser_args}};
  Json body = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
  auto created = request("POST", "/session", body, 30s);
  if (!created || !created->contains("sessionId")) {
    problem_ = created ? created->dump() : created.error();
    return false;
  }
  session_ = (*created)["sessionId"].get<std::string>();
  return true;
}

// Under the WebDriver protocol an async script finishes by calling the callback appended as its
// last argument. Both script calls allow 20 s.
Result<Json, std::string> WebDriver::execute_async(const std::string& script, const Json& args) {
  return request("POST", "/session/" + session_ + "/execute/async",
                 Json{{"script", script}, {"args", args}}, 20s);
}

Result<Json, std::string> WebDriver::execute(const std::string& script, const Json& args) {
  return request("POST", "/session/" + session_ + "/execute/sync",
                 Json{{"script", script}, {"args", args}}, 20s);
}

std::string WebDriver::current_url() {
  auto url = request("GET", "/session/" + session_ + "/url", Json(), 10s);
  // An empty string stands for any failure or a reply that is not a string.
  return url && url->is_string() ? url->get<std::string>() : std::string();
}

DesktopSession::~DesktopSession() {
  tray_.kill_now();
  window_manager_.kill_now();
  bus_.kill_now();
  xvfb_.kill_now();
  std::error_code ignored;
  // Errors from remove_all are ignored so teardown never throws.
  std::filesystem::remove_all(home_, ignored);
}

}  // namespace quarlane::testing
