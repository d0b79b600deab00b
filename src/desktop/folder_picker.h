// The native file and folder picker of "plugin:dialog|open": modal to the main window and
// one at a time. It opens at the requested folder, else at the home folder, and answers with
// the chosen path (or paths), null when cancelled, or a refusal for a path that cannot be
// handed over as text. A request made while a picker is open is answered at once as
// cancelled (null) and opens nothing; the open picker answers only its own request. Main
// thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "commands/invocation.h"
#include "desktop/gobject_ptr.h"
#include "desktop/shell_commands.h"

namespace quarlane::desktop {

class FolderPicker {
 public:
  explicit FolderPicker(GtkWindow* parent) : parent_(parent) {}
  FolderPicker(const FolderPicker&) = delete;
  FolderPicker& operator=(const FolderPicker&) = delete;

  void open(PickerOptions options, commands::Resolver resolver);

 private:
  struct Open {
    GObjectPtr<GtkFileChooserNative> dialog;
    commands::Resolver resolver;
    bool multiple = false;
  };

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer self);

  GtkWindow* parent_;         // the main window, which outlives the picker
  std::optional<Open> open_;  // the picker on screen, with the request it answers
};

}  // namespace quarlane::desktop
