#include "desktop/app.h"
#include "platform/descriptor_limit.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  quarlane::platform::raise_descriptor_limit();
  quarlane::platform::limit_allocator_arenas();
  return quarlane::desktop::run(argc, argv, quarlane::desktop::test_hooks(argc, argv));
}
