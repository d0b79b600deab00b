/*
 * Builds the tray's GtkStatusIcon and its two-item menu and routes their clicks to the TrayActions
 * given at creation. Each menu item carries its id as object data under one key, and a single
 * activate handler reads it back to choose show or quit. The icon's button-release handler shows
 * the window on a primary click and pops up the menu on a secondary one. Both handlers receive the
 * Tray as user data, so the Tray must outlive its icon and menu.
 */
#include <memory>
#include <string_view>

#include "desktop/tray.h"

namespace quarlane::desktop {
namespace {

constexpr const char* kItemKey = "quarlane-id";

}  // namespace

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon: the tray as GTK 3 knows it

    Result<std::unique_ptr<Tray>, std::string>
    Tray::create(GdkPixbuf* image, TrayActions actions) {
  // The Tray is made first so its address can be handed to the signal handlers as each widget is
  // connected.
  std::unique_ptr<Tray> tray(new Tray(std::move(actions)));
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return fail(std::string("cannot create the tray menu"));
  tray->menu_ = take_ref(menu);
  struct Item {
    const char* id;
    const char* text;
  };
  for (const Item item : {Item{"show", "Show Quarlane"}, Item{"quit", "Quit Quarlane"}}) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text);
    if (entry == nullptr) return fail(std::string("cannot create the tray menu item ") + item.id);
    // The id is a string literal that lives for the whole process; the const_cast only fits
    // g_object_set_data's signature.
    g_object_set_data(G_OBJECT(entry), kItemKey, const_cast<char*>(item.id));
    g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  tray->icon_.reset(gtk_status_icon_new_from_pixbuf(image));
  if (!tray->icon_) return fail(std::string("cannot create the tray icon"));
  gtk_status_icon_set_tooltip_text(tray->icon_.get(), "Quarlane");
  g_signal_connect(tray->icon_.get(), "button-release-event", G_CALLBACK(on_icon_button),
                   tray.get());
  gtk_status_icon_set_visible(tray->icon_.get(), TRUE);
  return tray;
}

void Tray::on_menu_item(GtkMenuItem* item, void* self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemKey));
  auto& actions = static_cast<Tray*>(self)->actions_;
  // An item without an id, or with any id other than show or quit, does nothing.
  if (id == nullptr) return;
  if (std::string_view(id) == "show") {
    actions.show();
  } else if (std::string_view(id) == "quit") {
    actions.quit();
  }
}

int Tray::on_icon_button(GtkStatusIcon*, GdkEventButton* event, void* self) {
  auto* tray = static_cast<Tray*>(self);
  if (event->type != GDK_BUTTON_RELEASE) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    tray->actions_.show();
  } else if (event->button == GDK_BUTTON_SECONDARY) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_.get()), reinterpret_cast<GdkEvent*>(event));
    if (tray->actions_.menu_opened) tray->actions_.menu_opened();
  }
  // Returning TRUE marks the release as handled, so no further handlers see it.
  return TRUE;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace quarlane::desktop
