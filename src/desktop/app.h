// The application's start-up: the shell's plugins in their order, the core's state and
// dispatcher, the build-time context made on a thread with an 8 MiB stack, then the event
// loop on the main thread. Exit code 0 on quit, 101 on a fatal start-up error.
#pragma once

#include "desktop/test_hooks.h"

namespace quarlane::desktop {

int run(int argc, char** argv, TestHooks hooks);

}  // namespace quarlane::desktop
