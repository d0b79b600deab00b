#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quarlane {
namespace {

// Standard error redirected into a pipe while it lives, drained by a thread of its own, so
// that long writes reach the pipe in the pieces the kernel takes.
class PipedStderr {
 public:
  PipedStderr() {
    int ends[2];
    if (pipe(ends) != 0) ADD_FAILURE() << "pipe";
    read_end_ = ends[0];
    saved_ = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    reader_ = std::thread([this] {
      char buffer[65536];
      ssize_t n = 0;
      while ((n = read(read_end_, buffer, sizeof buffer)) > 0) text_.append(buffer, n);
    });
  }
  ~PipedStderr() { (void)take(); }

  // Restores standard error and returns everything written to it meanwhile.
  std::string take() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end: the reader ends
      close(saved_);
      saved_ = -1;
      reader_.join();
      close(read_end_);
    }
    return text_;
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

TEST(LogLine, lines_logged_from_many_threads_at_once_come_out_whole) {
  struct Case {
    const char* what;
    std::size_t length;
    int per_thread;
  };
  const Case cases[] = {
      {"short lines", 40, 2000},
      {"lines longer than a pipe takes in one piece", 200000, 10},
  };
  constexpr int kThreads = 8;
  for (const Case& c : cases) {
    PipedStderr piped;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&c, &start, t] {
        const std::string line(c.length, static_cast<char>('a' + t));
        start.arrive_and_wait();
        for (int i = 0; i < c.per_thread; ++i) log_line(line);
      });
    }
    for (auto& thread : threads) thread.join();
    std::istringstream lines(piped.take());

    std::map<char, int> whole;
    int broken = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.size() == c.length && line.find_first_not_of(line[0]) == std::string::npos) {
        ++whole[line[0]];
      } else {
        ++broken;
      }
    }
    EXPECT_EQ(broken, 0) << c.what;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(whole[static_cast<char>('a' + t)], c.per_thread) << c.what << ", thread " << t;
    }
  }
}

}  // namespace
}  // namespace quarlane
