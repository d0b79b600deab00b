/*
 * Forks and execs a child whose standard input and output are pipes held by the parent, then
 * speaks a line-based JSON protocol with it. Output is read into a buffer and split at newlines,
 * so one read may hold several lines that later calls consume. The destructor closes both pipes,
 * then kills and reaps the child unless finish has already reaped it.
 */
#include "support/host_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace quarlane::testing {

HostProcess::HostProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& stderr_file,
                         std::optional<DescriptorLimit> descriptor_limit) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int err = stderr_file.empty()
                        ? open("/dev/null", O_WRONLY)
                        : open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(in[1]);
    close(out[0]);
    if (descriptor_limit) {
      const rlimit limit{descriptor_limit->soft, descriptor_limit->hard};
      // Exit code 126 marks a failed setrlimit, apart from 127 for a failed execv below; finish
      // returns either code.
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes the child's ends, so the child's exit gives end-of-file on from_host_
  // instead of a wait that never ends.
  close(in[0]);
  close(out[1]);
  to_host_ = in[1];
  from_host_ = out[0];
}

HostProcess::~HostProcess() {
  close_input();
  if (from_host_ >= 0) close(from_host_);
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void HostProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  EXPECT_EQ(write(to_host_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string HostProcess::line() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (true) {
    if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
      std::string l = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      return l;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{from_host_, POLLIN, 0};
    // The poll timeout is what remains of the 120 s, so repeated partial reads cannot stretch the
    // bound; a timeout or a poll error gives an empty string.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char chunk[4096];
    const ssize_t n = read(from_host_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

Json HostProcess::call(const std::string& cmd, const Json& args) {
  const int id = ++next_id_;
  send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  for (std::string l = line(); !l.empty(); l = line()) {
    Json j = Json::parse(l);
    // Lines with another id or with no id, such as events, are dropped.
    if (j.contains("id") && j["id"] == id) return j;
  }
  return nullptr;
}

void HostProcess::close_input() {
  if (to_host_ >= 0) close(to_host_);
  to_host_ = -1;
}

int HostProcess::finish() {
  close_input();
  int status = 0;
  waitpid(pid_, &status, 0);
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quarlane::testing
