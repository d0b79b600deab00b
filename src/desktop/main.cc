#include "desktop/app.h"

int main(int argc, char** argv) {
  return quarlane::desktop::run(argc, argv, quarlane::desktop::test_hooks(argc, argv));
}
