// The main window, drawn without system decorations: the page fills it, and bands a few
// pixels wide along its edges and corners start the window manager's resize. A move asked
// for by the page starts only once the pointer has passed the drag threshold with the button
// held, so a double click reaches the page; a release that reaches the page after the window
// manager was asked to move on the same press, before it took the pointer, cancels that move
// (a move it took is its own to end, however it ends), and no other release does
// (a press on an edge, or anywhere on the page, starts a new gesture). Hiding keeps the window's
// place, size and maximised state for the next show, and a window hidden maximised is still
// restored to where it was before it was maximised; closing only hides. The page's tooltip is
// hidden on the page's word (a press, its element went, a dialog opened) until the pointer reaches
// another element. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "commands/invocation.h"
#include "desktop/config.h"
#include "desktop/shell_commands.h"

namespace quarlane::desktop {

class MainWindow {
 public:
  // The window of `config` holding `page` (a floating webview) and showing `icon`.
  MainWindow(GtkApplication* app, const WindowConfig& config, GtkWidget* page, GdkPixbuf* icon);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window at start-up when the configuration says so.
  void show_at_start(const WindowConfig& config);
  // Shown where it was, restored, with the focus (the tray, a second launch).
  void show();
  void hide();
  void run(WindowOp op, commands::Resolver resolver);
  GtkWindow* window() const { return window_; }
  // Told of each request made of the window manager ("move", "resize", "cancel move"), once
  // it has been sent; the test build logs them.
  void on_request(std::function<void(std::string_view)> told) { told_ = std::move(told); }

 private:
  struct Press {
    guint button = 0;
    double root_x = 0;
    double root_y = 0;
  };
  struct Place {
    int x = 0;
    int y = 0;
    std::optional<std::pair<int, int>> size;  // width and height, when it is to be set
  };

  void add_resize_bands(GtkOverlay* overlay);
  void show_in_place();
  void arm_move(commands::Resolver& resolver);
  void begin_move(guint32 time);
  void cancel_move();
  void start_gesture();
  void tell(std::string_view request) const;

  static int on_delete(GtkWidget*, GdkEvent*, void* self);
  static int on_state(GtkWidget*, GdkEventWindowState* event, void* self);
  static int on_configure(GtkWidget*, GdkEventConfigure*, void* self);
  static int on_band_press(GtkWidget* band, GdkEventButton* event, void* self);
  static void on_band_realize(GtkWidget* band, void* edge);
  static int on_page_press(GtkWidget*, GdkEventButton* event, void* self);
  static int on_page_motion(GtkWidget*, GdkEventMotion* event, void* self);
  static int on_page_release(GtkWidget*, GdkEventButton* event, void* self);
  static void on_realize(GtkWidget* widget, void* self);
  static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, void* self);

  GtkWindow* window_;           // owned by the application
  GtkWidget* page_;             // owned by the window
  GtkWidget* bands_[8];         // owned by the window
  std::optional<Press> press_;  // the page's primary button, while it is held
  bool move_armed_ = false;     // the page asked for a move of the held press
  // The window manager was asked to move on the last press and has not taken the pointer.
  bool moving_ = false;
  int input_opcode_ = -1;       // the X server's XInput extension, whose events tell its grabs
  std::optional<Place> place_;  // where the window was when it was last hidden
  // Its place and size when last neither maximised nor fullscreen: what it is restored to.
  std::optional<Place> normal_;
  std::function<void(std::string_view)> told_;
};

}  // namespace quarlane::desktop
