// The native file and folder picker of "plugin:dialog|open": it opens at the requested
// folder, else at the home folder, and answers with the chosen path (or paths), null when
// cancelled, or a refusal for a path that cannot be handed over as text. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "desktop/shell_commands.h"
#include "lib/invocation.h"

namespace quarlane::desktop {

void open_picker(GtkWindow* parent, PickerOptions options, lib::Resolver resolver);

}  // namespace quarlane::desktop
