#include "support/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

namespace quarlane::testing {
namespace {

// A port free at this moment, from the kernel.
int free_port() {
  // Binding to port 0 lets the kernel choose a port; getsockname reads the choice back, and 0 is
  // returned if either call fails.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// One process, in the foreground, everything it writes inside the server's own folder.
constexpr const char* kConfig = R"(daemon off;
master_process off;
worker_processes 1;
pid @DIR@/nginx.pid;
error_log @DIR@/error.log;
events { worker_connections 1024; }
http {
  log_format served '$connection $server_protocol $uri';
  access_log @DIR@/access.log served;
  client_body_temp_path @DIR@/body;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  server {
    listen 127.0.0.1:@PORT@ ssl http2;
    ssl_certificate @DIR@/cert.pem;
    ssl_certificate_key @DIR@/key.pem;
    location ~ "^/v1.0/me/drive/root:/([^:/]+):/content$" {
      alias @FILES@/$1;
      default_type application/octet-stream;
    }
@UPSTREAM@  }
}
)";

// A proxy_pass ending in a slash replaces the matched /upstream/ prefix with the origin's path, so
// /upstream/a/b goes to <origin>/a/b. Buffering and redirect rewriting are off so answers pass on
// as the upstream sends them.
constexpr const char* kUpstream = R"(    location /upstream/ {
      proxy_pass @ORIGIN@/;
      proxy_buffering off;
      proxy_redirect off;
    }
)";

// The next search starts after the inserted value, so a value that itself contains name is not
// replaced again.
void replace_all(std::string& text, std::string_view name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
}

std::string nginx_program() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

}  // namespace

TlsFileServer::TlsFileServer(const std::filesystem::path& files, const std::string& upstream) {
  const std::string nginx = nginx_program();
  if (nginx.empty()) {
    failure_ = "nginx is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  const auto dir = box_.path();
  const std::string make_certificate =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
  if (std::system(make_certificate.c_str()) != 0) {
    failure_ = "openssl could not make a certificate";
    return;
  }
  port_ = free_port();
  const std::string d = dir.string();
  std::string conf_text = kConfig;
  replace_all(conf_text, "@DIR@", d);
  replace_all(conf_text, "@PORT@", std::to_string(port_));
  replace_all(conf_text, "@FILES@", files.string());
  // With no upstream, @UPSTREAM@ becomes empty text and only the file location stays in the server
  // block.
  std::string upstream_text = upstream.empty() ? std::string() : std::string(kUpstream);
  replace_all(upstream_text, "@ORIGIN@", upstream);
  replace_all(conf_text, "@UPSTREAM@", upstream_text);
  box_.write("nginx.conf", conf_text);
  const std::string conf = (dir / "nginx.conf").string();
  pid_ = fork();
  // In the child, the standard streams go to /dev/null; -p makes the folder nginx's prefix and -e
  // names the error log before the config is read. A failed exec exits with 127, which the
  // parent's poll sees as an ended child.
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(nginx.c_str(), nginx.c_str(), "-c", conf.c_str(), "-p", d.c_str(), "-e",
          (d + "/error.log").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Up once it accepts connections; an nginx that ended has failed.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 10 ms. When the child has ended or 30 s have passed, a child still running is
  // killed and reaped, pid_ becomes -1 so running() is false, and error.log's text goes into
  // failure_.
  while (!accepts(port_)) {
    int status = 0;
    const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended || std::chrono::steady_clock::now() > bound) {
      if (!ended) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
      failure_ = "nginx did not start: " + Sandbox::read(dir / "error.log");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TlsFileServer::~TlsFileServer() {
  // Reaping with waitpid makes sure nginx has ended before box_, destroyed after this body,
  // removes its folder.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string TlsFileServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string TlsFileServer::certificate() const { return Sandbox::read(box_.path() / "cert.pem"); }

// Each log line holds the connection serial, protocol and URI separated by spaces, read in file
// order; reading stops at the first triple that fails to parse.
std::vector<TlsFileServer::Served> TlsFileServer::served() const {
  std::vector<Served> all;
  std::istringstream log(Sandbox::read(box_.path() / "access.log"));
  Served one;
  while (log >> one.connection >> one.protocol >> one.path) all.push_back(one);
  return all;
}

}  // namespace quarlane::testing
