/*
 * Gives the release build no test switches: every argument is ignored and each hook keeps its
 * default.
 */
#include "desktop/test_hooks.h"

namespace quarlane::desktop {

TestHooks test_hooks(int, char**) { return {}; }

}  // namespace quarlane::desktop
