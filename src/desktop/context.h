// The application context: what the build fixed (configuration, page files, window icon),
// gathered once at start-up and handed to the shell.
#pragma once

#include <span>
#include <string>

#include "base/result.h"
#include "desktop/config.h"
#include "desktop/page_assets.h"

namespace quarlane::desktop {

struct AppContext {
  const AppConfig* config = nullptr;
  std::span<const PageFile> page;
  std::span<const unsigned char> icon_png;
};

// Fails when the embedded page has no entry document or there is no window icon.
Result<AppContext, std::string> generated_context();

}  // namespace quarlane::desktop
