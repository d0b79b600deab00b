/*
 * Gathers what the build fixed, and refuses the context when the page lacks the file named by the
 * window's URL or the icon is empty.
 */
#include "desktop/context.h"

namespace quarlane::desktop {

Result<AppContext, std::string> generated_context() {
  AppContext context{&app_config(), page_files(), window_icon_png()};
  if (!find_page_file("/" + std::string(context.config->window.url))) {
    return fail("the embedded page has no " + std::string(context.config->window.url));
  }
  if (context.icon_png.empty()) return fail(std::string("no default window icon"));
  return context;
}

}  // namespace quarlane::desktop
