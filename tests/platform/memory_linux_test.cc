#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

extern char** environ;

namespace quarlane::platform {
namespace {

// The allocator's first set-up, raced by trims on several threads, crashes only where
// nothing allocated through it before (under ThreadSanitizer); each run is a new program.
TEST(Memory, TrimsOnSeveralThreadsAtAProgramsStartAreSafe) {
  constexpr int kRuns = 40;
  for (int run = 0; run < kRuns; ++run) {
    char program[] = QUARLANE_TRIM_AT_START;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run " << run << ": " << (WIFSIGNALED(status) ? "signal " : "status ")
        << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  }
}

}  // namespace
}  // namespace quarlane::platform
