/*
 * Raises the descriptor limit, then returns the desktop run's exit status.
 */
#include "desktop/app.h"
#include "platform/descriptor_limit.h"

int main(int argc, char** argv) {
  quarlane::platform::raise_descriptor_limit();
  return quarlane::desktop::run(argc, argv, quarlane::desktop::test_hooks(argc, argv));
}
