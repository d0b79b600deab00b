// Hashes one local file with engine::hash_file and prints the hash on standard output and
// the time it took on standard error. Usage: hash_once <DropboxContent|QuickXor|Sha256Hex> <file>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "engine/hash_file.h"
#include "runtime/runtime.h"

namespace {

using namespace quarlane;
using Hashed = Result<std::string, provider::ProviderError>;

// Runs on the runtime's executor and hands the Result of engine::hash_file to the promise, so
// main's thread can block on its future. The promise belongs to main, which keeps it alive until
// get() returns.
Task<void> hash_into(std::string path, checksum::ChecksumKind kind, std::promise<Hashed>* done) {
  done->set_value(co_await engine::hash_file(std::move(path), kind));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hash_once <DropboxContent|QuickXor|Sha256Hex> <file>\n");
    return 2;
  }
  const std::string name = argv[1];
  // Any first argument other than DropboxContent or QuickXor, a misspelling included, selects
  // Sha256Hex.
  const auto kind = name == "DropboxContent" ? checksum::ChecksumKind::DropboxContent
                    : name == "QuickXor"     ? checksum::ChecksumKind::QuickXor
                                             : checksum::ChecksumKind::Sha256Hex;
  runtime::Runtime rt(1);
  std::promise<Hashed> done;
  // The clock starts before the spawn, so the printed seconds include scheduling the coroutine on
  // the one-thread runtime as well as the hashing.
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(rt.executor(), hash_into(argv[2], kind, &done), asio::detached);
  auto result = done.get_future().get();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text.c_str());
    return 1;
  }
  std::printf("%s\n", result->c_str());
  std::fprintf(stderr, "%.3f\n", secs);
  return 0;
}
