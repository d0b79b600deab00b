// The "quarlane" address scheme that serves our embedded page's files to the webview:
// each file with its type and "Cache-Control: no-cache", 404 for anything else and for
// every address that is not our page's own.
#pragma once

#include <webkit2/webkit2.h>

namespace quarlane::desktop {

// Registers the scheme with `context` as secure and CORS-enabled.
void register_page_scheme(WebKitWebContext* context);

}  // namespace quarlane::desktop
