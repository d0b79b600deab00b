// Injected failures of the replace step (lib/replace_file.h) for tests of saved files.
#pragma once

#include <filesystem>
#include <system_error>

#include "lib/replace_file.h"

namespace quarlane::testing {

// Sets the replace step's fault for one test and clears it at the end, whatever happens.
struct ReplaceFaultScope {
  explicit ReplaceFaultScope(lib::ReplaceFault fault) { lib::set_replace_fault(std::move(fault)); }
  ~ReplaceFaultScope() { lib::set_replace_fault(nullptr); }
  ReplaceFaultScope(const ReplaceFaultScope&) = delete;
  ReplaceFaultScope& operator=(const ReplaceFaultScope&) = delete;
};

// A fault that fails the replace of `target` at `step` with the system error `code`.
inline lib::ReplaceFault fail_at(lib::ReplaceStep step, std::filesystem::path target, int code) {
  return [=](lib::ReplaceStep now, const std::filesystem::path& path) {
    return now == step && path == target ? std::error_code(code, std::system_category())
                                         : std::error_code();
  };
}

}  // namespace quarlane::testing
