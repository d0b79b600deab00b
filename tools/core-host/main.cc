// core-host: the core without a window. Reads one JSON call per line on stdin,
// {"id": ID, "cmd": NAME, "args": {...}} (or "bytes": TEXT for a raw-bytes payload), runs
// it through the real dispatcher and writes JSON lines on stdout: {"id":ID,"ok":VALUE} or
// {"id":ID,"err":TEXT} when a call answers, {"event":NAME,"payload":PAYLOAD} for every
// event, {"open_url":URL} where the application would open the browser; a line it cannot
// read (not JSON, or nested past kMaxJsonDepth) gets {"id":null,"err":TEXT}. At the end of
// input it waits for every started call, then exits 0. --trust-ca adds the certificate of
// a local test server to the built-in roots, which alone the application trusts.
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "base/json.h"
#include "base/log.h"
#include "commands/dispatcher.h"
#include "http/ca_bundle.h"
#include "http/http.h"
#include "platform/app_handle.h"
#include "platform/descriptor_limit.h"

namespace {

using namespace quarlane;

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::cout << text << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
};

void print_help() {
  std::cout << "usage: core-host [--app-data DIR] [--base NAME=URL]... "
               "[--refresh-token PROVIDER=TOKEN]... [--listen-port N] [--trust-ca PEM-FILE]\n"
               "endpoint names for --base:\n";
  for (const auto& [name, url] : platform::Endpoints::defaults()) {
    std::cout << "  " << name << " (" << url << ")\n";
  }
}

[[noreturn]] void usage_error(const std::string& message) {
  log_line("core-host: " + message);
  std::exit(2);
}

std::pair<std::string, std::string> split_assignment(const std::string& text,
                                                     const std::string& flag) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) usage_error(flag + " takes NAME=VALUE");
  return {text.substr(0, eq), text.substr(eq + 1)};
}

}  // namespace

int main(int argc, char** argv) {
  platform::raise_descriptor_limit();
  // Standard input and output are used only through the C++ streams, which then need not
  // go through C stdio a character at a time: a copy request can be megabytes long. Every
  // line out is written and flushed under Output's lock, so no other stream may flush
  // std::cout on its own: reading a request or writing to std::cerr would do so from
  // another thread, and a line could then go out twice. Log lines go to standard error
  // through log_line (base/log.h), which does not use the streams.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  std::cerr.tie(nullptr);
  platform::AppHandle app;
  Output out;
  std::optional<std::filesystem::path> app_data;

  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--help" || flag == "-h") {
      print_help();
      return 0;
    } else if (flag == "--app-data") {
      app_data = value();
    } else if (flag == "--base") {
      auto [name, url] = split_assignment(value(), flag);
      if (!app.endpoints.set(name, url)) usage_error("unknown endpoint name " + name);
    } else if (flag == "--refresh-token") {
      auto [provider, token] = split_assignment(value(), flag);
      if (provider != "dropbox" && provider != "onedrive") {
        usage_error("--refresh-token takes dropbox= or onedrive=");
      }
      (void)app.credentials.save(provider + "-refresh-token", token);
    } else if (flag == "--listen-port") {
      const std::string text = value();
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || port < 0 || port > 65535) {
        usage_error("--listen-port takes a port number");
      }
      app.listen_port = static_cast<std::uint16_t>(port);
    } else if (flag == "--trust-ca") {
      const std::string path = value();
      std::ifstream file(path);
      std::ostringstream pem;
      pem << file.rdbuf();
      if (!file || pem.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        usage_error("--trust-ca takes a file of PEM certificates");
      }
      app.http.trusted_roots = http::with_extra_roots(app.http.trusted_roots, pem.str());
    } else {
      usage_error("unknown flag " + flag + " (see --help)");
    }
  }

  app.emit = [&out](std::string_view event, std::string payload) {
    out.line("{\"event\":" + to_json_text(Json(std::string(event))) + ",\"payload\":" + payload +
             "}");
  };
  app.open_url = [&out](const std::string& url) -> Result<void, std::string> {
    out.line("{\"open_url\":" + to_json_text(Json(url)) + "}");
    return {};
  };
  app.app_data_dir = [app_data]() -> Result<std::filesystem::path, std::string> {
    if (app_data) return *app_data;
    return platform::default_app_data_dir();
  };

  runtime::Runtime runtime;
  commands::Dispatcher dispatcher(runtime, std::move(app));
  Pending pending;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Read as the shell reads a page call; a line that is not such JSON (nested too deep
    // included) has no id to trust, so it is answered under null.
    auto parsed = parse_json_strict(line);
    if (!parsed) {
      out.line("{\"id\":null,\"err\":" + to_json_text(Json("bad request line: " + parsed.error())) +
               "}");
      continue;
    }
    Json& request = *parsed;
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      out.line(
          "{\"id\":null,\"err\":\"bad request line: expected {\\\"id\\\", \\\"cmd\\\", "
          "\\\"args\\\"}\"}");
      continue;
    }
    const std::string id = to_json_text(request.value("id", Json()));
    commands::Invocation call;
    call.command = request["cmd"].get<std::string>();
    if (request.contains("bytes")) {
      call.args = commands::RawBytes{request["bytes"].dump()};
    } else if (auto args = request.find("args"); args != request.end()) {
      call.args = std::move(*args);
    } else {
      call.args = Json::object();
    }
    pending.add();
    call.resolver = commands::Resolver([&out, &pending, id](bool ok, std::string json_text) {
      std::string line = "{\"id\":" + id;
      line.append(ok ? ",\"ok\":" : ",\"err\":").append(json_text).append("}");
      out.line(line);
      pending.done();
    });
    dispatcher.handle(std::move(call));
  }
  pending.wait_idle();
  runtime.shutdown();
  http::stop_transfer_threads();
  return 0;
}
