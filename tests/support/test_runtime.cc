#include "support/test_runtime.h"

namespace quarlane::testing {

runtime::Runtime& test_runtime() {
  // Never destroyed, like the application's, so no task of an earlier test outlives it.
  static auto* runtime = new runtime::Runtime(4);
  return *runtime;
}

}  // namespace quarlane::testing
