// The tray icon and its menu ("Show Quarlane", "Quit Quarlane"). A left-button release on
// the icon shows the window; a right-button release opens the menu. The icon exists from
// start-up until the process ends. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "desktop/gobject_ptr.h"

namespace quarlane::desktop {

struct TrayActions {
  std::function<void()> show;
  std::function<void()> quit;
  std::function<void()> menu_opened;  // for the test build's log
};

class Tray {
 public:
  // The icon with `image` (the window icon) and its menu; an error when either cannot be made.
  static Result<std::unique_ptr<Tray>, std::string> create(GdkPixbuf* image, TrayActions actions);

 private:
  explicit Tray(TrayActions actions) : actions_(std::move(actions)) {}
  static void on_menu_item(GtkMenuItem* item, void* self);
  static int on_icon_button(GtkStatusIcon* icon, GdkEventButton* event, void* self);

  TrayActions actions_;
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<GtkStatusIcon> icon_;
};

}  // namespace quarlane::desktop
