// A loopback HTTPS server that speaks HTTP/2 (nginx, from the system's packages): serves
// the files of one folder at "/v1.0/me/drive/root:/<name>:/content", with ranges, and, when
// given an upstream origin, passes "/upstream/<path>" on to "<upstream>/<path>" as it comes
// (so a loopback fake answers over HTTPS), under a certificate for 127.0.0.1 made for this
// server alone. The test trusts that certificate; the application never does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace quarlane::testing {

class TlsFileServer {
 public:
  explicit TlsFileServer(const std::filesystem::path& files, const std::string& upstream = {});
  ~TlsFileServer();
  TlsFileServer(const TlsFileServer&) = delete;
  TlsFileServer& operator=(const TlsFileServer&) = delete;

  // False when the server could not be started; `failure` then says why.
  bool running() const { return pid_ > 0; }
  const std::string& failure() const { return failure_; }

  // "https://127.0.0.1:<port>"
  std::string origin() const;
  // The PEM text of the server's certificate.
  std::string certificate() const;

  // The requests answered so far, in the order they ended.
  struct Served {
    std::uint64_t connection = 0;  // the server's serial number of the connection
    std::string protocol;          // "HTTP/2.0", "HTTP/1.1"
    std::string path;
  };
  std::vector<Served> served() const;

 private:
  Sandbox box_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace quarlane::testing
