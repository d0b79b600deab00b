#include <string>

#include "base/json.h"
#include "desktop/gobject_ptr.h"
#include "desktop/main_window.h"

// Last: Xlib's macros (Success, None, Bool) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace quarlane::desktop {
namespace {

// How far in from the window's border a press resizes: the edges, and the corners' squares.
constexpr int kEdgeBand = 6;
constexpr int kCornerBand = 16;
constexpr const char* kEdgeKey = "quarlane-edge";

struct Band {
  GdkWindowEdge edge;
  GtkAlign halign;
  GtkAlign valign;
  const char* cursor;
};

// Edges first, then the corners above them.
constexpr Band kBands[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, "se-resize"},
};
static_assert(std::size(kBands) == 8);

// The window manager's move and resize request, and its direction that ends one.
constexpr const char* kMoveResizeHint = "_NET_WM_MOVERESIZE";
constexpr long kMoveResizeCancel = 11;  // _NET_WM_MOVERESIZE_CANCEL
constexpr long kSourceApplication = 1;

bool is_maximized_or_full(GdkWindowState state) {
  return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, const WindowConfig& config, GtkWidget* page,
                       GdkPixbuf* icon)
    : window_(GTK_WINDOW(gtk_application_window_new(app))), page_(page) {
  const std::string title(config.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  gtk_window_set_icon(window_, icon);
  gtk_window_set_role(window_, std::string(config.label).c_str());
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);

  // These run before the page's own handlers and never take an event from it.
  g_signal_connect(page_, "button-press-event", G_CALLBACK(on_page_press), this);
  g_signal_connect(page_, "motion-notify-event", G_CALLBACK(on_page_motion), this);
  g_signal_connect(page_, "button-release-event", G_CALLBACK(on_page_release), this);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), page_);
  if (!config.decorations && config.resizable) {
    add_resize_bands(GTK_OVERLAY(overlay));
  } else {
    std::fill(std::begin(bands_), std::end(bands_), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window_), overlay);
}

// Input-only strips above the page along each edge: a press there starts the window
// manager's resize from that edge, and the pointer shows which way it resizes.
void MainWindow::add_resize_bands(GtkOverlay* overlay) {
  for (std::size_t i = 0; i < std::size(kBands); ++i) {
    const Band& band = kBands[i];
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    const bool horizontal = band.halign == GTK_ALIGN_FILL;
    const bool vertical = band.valign == GTK_ALIGN_FILL;
    gtk_widget_set_size_request(box, horizontal ? -1 : (vertical ? kEdgeBand : kCornerBand),
                                vertical ? -1 : (horizontal ? kEdgeBand : kCornerBand));
    gtk_widget_set_halign(box, band.halign);
    gtk_widget_set_valign(box, band.valign);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_object_set_data(G_OBJECT(box), kEdgeKey, GINT_TO_POINTER(static_cast<int>(band.edge)));
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_band_press), this);
    g_signal_connect(box, "realize", G_CALLBACK(on_band_realize), const_cast<char*>(band.cursor));
    gtk_overlay_add_overlay(overlay, box);
    bands_[i] = box;
  }
}

void MainWindow::show_at_start(const WindowConfig& config) {
  if (config.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (config.focus) gtk_window_present(window_);
  } else {
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window_)));
  }
}

// A hidden window is placed anew by the window manager unless it is told where it was. A
// window shown maximised is mapped at its restored place and size: a window manager that
// forgot the window while it was hidden (metacity) takes those as what it restores to, where
// it would otherwise shrink the screen-sized window it was given and centre it.
void MainWindow::show_in_place() {
  if (place_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) {
    gtk_window_move(window_, place_->x, place_->y);
    if (place_->size) gtk_window_resize(window_, place_->size->first, place_->size->second);
  }
  gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::show() {
  show_in_place();
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void MainWindow::hide() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  // A maximised window comes back maximised (GTK keeps that), over its restored place.
  if (gtk_window_is_maximized(window_)) {
    place_ = normal_;
  } else {
    Place place;
    gtk_window_get_position(window_, &place.x, &place.y);
    place_ = place;
  }
  start_gesture();
  gtk_widget_hide(GTK_WIDGET(window_));
}

void MainWindow::run(WindowOp op, commands::Resolver resolver) {
  switch (op) {
    case WindowOp::minimize:
      gtk_window_iconify(window_);
      break;
    case WindowOp::toggle_maximize:
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
      break;
    case WindowOp::hide:
      hide();
      break;
    case WindowOp::show:
      show_in_place();
      break;
    case WindowOp::close:
      gtk_window_close(window_);
      break;
    case WindowOp::set_focus:
      gtk_window_present(window_);
      break;
    case WindowOp::start_dragging:
      arm_move(resolver);
      return;
    case WindowOp::is_maximized:
      resolver.resolve(gtk_window_is_maximized(window_) ? "true" : "false");
      return;
    case WindowOp::is_visible:
      resolver.resolve(gtk_widget_get_visible(GTK_WIDGET(window_)) ? "true" : "false");
      return;
    case WindowOp::is_minimized: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      const bool iconified =
          gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
      resolver.resolve(iconified ? "true" : "false");
      return;
    }
    case WindowOp::title:
      resolver.resolve(to_json_text(Json(std::string(gtk_window_get_title(window_)))));
      return;
    case WindowOp::hide_tooltip:
    case WindowOp::allow_tooltip:
      // The webview keeps its last tooltip text until the pointer moves; while hidden, a
      // move does not bring that text back.
      gtk_widget_set_has_tooltip(page_, op == WindowOp::allow_tooltip);
      gtk_widget_trigger_tooltip_query(page_);
      break;
  }
  resolver.resolve("null");
}

// The page asks for a move on a press of its drag region. The move starts once the pointer
// has passed the drag threshold with the button still held: a click, and the second press of
// a double click, stay with the page.
void MainWindow::arm_move(commands::Resolver& resolver) {
  if (!press_) {
    resolver.reject("no pointer button is pressed");
    return;
  }
  move_armed_ = true;
  resolver.resolve("null");
  // The pointer may have passed the threshold before the page's call arrived.
  GdkDisplay* display = gtk_widget_get_display(page_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (gtk_drag_check_threshold(page_, static_cast<int>(press_->root_x),
                               static_cast<int>(press_->root_y), x, y)) {
    begin_move(GDK_CURRENT_TIME);
  }
}

// The window manager moves the window from the press's point on, so the window catches up
// with the pointer and the pressed point stays under it.
void MainWindow::begin_move(guint32 time) {
  const Press press = *press_;
  press_.reset();
  move_armed_ = false;
  moving_ = true;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.button),
                             static_cast<gint>(press.root_x), static_cast<gint>(press.root_y),
                             time);
  tell("move");
}

// A primary press anywhere in the window ends what the one before it started: its release,
// or a later one, must never call off a move that another press asked for, nor a resize.
void MainWindow::start_gesture() {
  press_.reset();
  move_armed_ = false;
  moving_ = false;
}

void MainWindow::tell(std::string_view request) const {
  if (told_) told_(request);
}

// A window manager that takes the pointer after the button went up waits for a release that
// has already happened, and the window sticks to the pointer. The release reaches the page
// while the move is still the shell's only when the window manager has not taken the pointer
// yet, so seeing it then means the move must be called off, with the standard client message
// to the root window. Where GTK
// moves the window itself (no window manager's hint, or no X11), it sees the release itself.
void MainWindow::cancel_move() {
  moving_ = false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
  GdkScreen* screen = gdk_window_get_screen(gdk);
  if (!gdk_x11_screen_supports_net_wm_hint(screen,
                                           gdk_atom_intern_static_string(kMoveResizeHint))) {
    return;
  }
  GdkDisplay* display = gdk_window_get_display(gdk);
  XClientMessageEvent message{};
  message.type = ClientMessage;
  message.window = GDK_WINDOW_XID(gdk);
  message.message_type = gdk_x11_get_xatom_by_name_for_display(display, kMoveResizeHint);
  message.format = 32;
  message.data.l[2] = kMoveResizeCancel;
  message.data.l[4] = kSourceApplication;
  XEvent event{};
  event.xclient = message;
  XSendEvent(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_screen_get_root_window(screen)),
             False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  gdk_display_flush(display);
  tell("cancel move");
}

int MainWindow::on_delete(GtkWidget*, GdkEvent*, void* self) {
  static_cast<MainWindow*>(self)->hide();
  return TRUE;  // the close is prevented: the window lives on, hidden
}

int MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  // A maximised window has no edges to resize by.
  const bool resizable = !is_maximized_or_full(event->new_window_state);
  for (GtkWidget* band : window->bands_) {
    if (band != nullptr) gtk_widget_set_visible(band, resizable);
  }
  return FALSE;
}

// Read while the window is neither maximised nor fullscreen: the window manager changes the
// state before it gives the window the screen's size.
int MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->window_));
  if (gdk == nullptr || is_maximized_or_full(gdk_window_get_state(gdk))) return FALSE;
  Place normal;
  int width = 0, height = 0;
  gtk_window_get_position(window->window_, &normal.x, &normal.y);
  gtk_window_get_size(window->window_, &width, &height);
  normal.size = std::pair{width, height};
  window->normal_ = normal;
  return FALSE;
}

int MainWindow::on_band_press(GtkWidget* band, GdkEventButton* event, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  window->start_gesture();
  const auto edge =
      static_cast<GdkWindowEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(band), kEdgeKey)));
  gtk_window_begin_resize_drag(window->window_, edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  window->tell("resize");
  return TRUE;
}

void MainWindow::on_band_realize(GtkWidget* band, void* cursor_name) {
  GdkWindow* window = gtk_widget_get_window(band);
  GObjectPtr<GdkCursor> cursor(gdk_cursor_new_from_name(gtk_widget_get_display(band),
                                                        static_cast<const char*>(cursor_name)));
  if (window != nullptr && cursor) gdk_window_set_cursor(window, cursor.get());
}

int MainWindow::on_page_press(GtkWidget*, GdkEventButton* event, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    window->start_gesture();
    window->press_ = Press{event->button, event->x_root, event->y_root};
  }
  return FALSE;
}

int MainWindow::on_page_motion(GtkWidget*, GdkEventMotion* event, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  if (!window->move_armed_ || !window->press_ || (event->state & GDK_BUTTON1_MASK) == 0) {
    return FALSE;
  }
  if (gtk_drag_check_threshold(window->page_, static_cast<int>(window->press_->root_x),
                               static_cast<int>(window->press_->root_y),
                               static_cast<int>(event->x_root), static_cast<int>(event->y_root))) {
    window->begin_move(event->time);
  }
  return FALSE;
}

// The window manager runs a move with grabs of its own (the pointer, and the keyboard for
// Escape), which XInput tells the window as focus and crossing events of a grab: from the
// first of them on, the move is the window manager's to end (by the release, Escape or
// anything else), and a release that reaches the page afterwards comes once it has let go,
// when the move is over. Where it grabs on the window itself, only the events while grabbed
// and on letting go arrive.
void MainWindow::on_realize(GtkWidget* widget, void* self) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
  auto* window = static_cast<MainWindow*>(self);
  int event = 0, error = 0;
  if (XQueryExtension(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), "XInputExtension",
                      &window->input_opcode_, &event, &error)) {
    gdk_window_add_filter(gdk, on_x_event, self);
  }
}

GdkFilterReturn MainWindow::on_x_event(GdkXEvent* native, GdkEvent*, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  const auto* event = static_cast<const XEvent*>(native);
  if (!window->moving_ || event->type != GenericEvent ||
      event->xcookie.extension != window->input_opcode_ || event->xcookie.data == nullptr) {
    return GDK_FILTER_CONTINUE;
  }
  const int type = event->xcookie.evtype;
  if (type != XI_Enter && type != XI_Leave && type != XI_FocusIn && type != XI_FocusOut) {
    return GDK_FILTER_CONTINUE;
  }
  const int mode = static_cast<const XIEnterEvent*>(event->xcookie.data)->mode;
  if (mode == XINotifyGrab || mode == XINotifyWhileGrabbed || mode == XINotifyUngrab) {
    window->moving_ = false;
  }
  return GDK_FILTER_CONTINUE;
}

int MainWindow::on_page_release(GtkWidget*, GdkEventButton* event, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  if (event->button == GDK_BUTTON_PRIMARY) {
    if (window->moving_) window->cancel_move();
    window->press_.reset();
    window->move_armed_ = false;
  }
  return FALSE;
}

}  // namespace quarlane::desktop
