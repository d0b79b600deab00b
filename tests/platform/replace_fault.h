// Injected failures of the replace step (platform/replace_file.h) for tests of saved files. The
// app handle carries a ReplaceFaults' seam from its start; each scope points it at a fault.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/replace_file.h"

namespace quarlane::testing {

// The fault that the seam asks, changed by the test while saves may run.
class ReplaceFaults {
 public:
  // Asks the fault of the moment; it runs outside the lock, so it may hold a save there.
  platform::ReplaceFault seam() {
    return [this](platform::ReplaceStep step, const std::filesystem::path& target) {
      std::shared_ptr<const platform::ReplaceFault> current;
      {
        std::lock_guard lock(mutex_);
        current = fault_;
      }
      return current && *current ? (*current)(step, target) : std::error_code();
    };
  }
  void set(platform::ReplaceFault fault) {
    auto shared = std::make_shared<const platform::ReplaceFault>(std::move(fault));
    std::lock_guard lock(mutex_);
    fault_ = std::move(shared);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const platform::ReplaceFault> fault_;
};

// Sets the replace step's fault for one test and clears it at the end, whatever happens.
struct ReplaceFaultScope {
  ReplaceFaultScope(ReplaceFaults& faults, platform::ReplaceFault fault) : faults_(faults) {
    faults_.set(std::move(fault));
  }
  ~ReplaceFaultScope() { faults_.set(nullptr); }
  ReplaceFaultScope(const ReplaceFaultScope&) = delete;
  ReplaceFaultScope& operator=(const ReplaceFaultScope&) = delete;

 private:
  ReplaceFaults& faults_;
};

// A fault that fails the replace of `target` at `step` with the system error `code`.
inline platform::ReplaceFault fail_at(platform::ReplaceStep step, std::filesystem::path target,
                                      int code) {
  return [=](platform::ReplaceStep now, const std::filesystem::path& path) {
    return now == step && path == target ? std::error_code(code, std::system_category())
                                         : std::error_code();
  };
}

}  // namespace quarlane::testing
