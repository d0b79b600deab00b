// The GTK side of the shell. One Shell value lives for the process; every function here
// runs on the main thread. Page calls arrive as script messages with a reply; core answers
// and events come back through the main queue. The webview shows only our embedded page.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "base/log.h"
#include "desktop/bridge.h"
#include "desktop/file_names.h"
#include "desktop/main_queue.h"
#include "desktop/shell.h"
#include "desktop/updater.h"

namespace quarlane::desktop {
namespace {

constexpr int kExitFatal = 101;
constexpr std::string_view kMainLabel = "main";

template <class T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

[[noreturn]] void fatal(const std::string& message) {
  log_line(message);
  _exit(kExitFatal);
}

struct Shell {
  ShellSetup setup;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkStatusIcon* tray = nullptr;
  GtkWidget* tray_menu = nullptr;
  GdkPixbuf* icon = nullptr;
  EventListeners listeners;
  // Core events for the page, handed over at most once a frame (flush_events).
  EventBatch events;
  bool events_flush_scheduled = false;
  Updater updater;
  int exit_code = 0;
  // The last button press on the page, for start_dragging.
  guint press_button = 0;
  int press_x = 0;
  int press_y = 0;
  guint32 press_time = 0;
};

Shell* g_shell = nullptr;  // main thread only

// Appends a line to the test build's shell log, when one was asked for.
void log_for_tests(const Shell& shell, const std::string& line) {
  if (!shell.setup.hooks.shell_log) return;
  std::ofstream log(*shell.setup.hooks.shell_log, std::ios::app);
  log << line << '\n';
}

// Hands every waiting core event to the page in one evaluation, oldest first. A page that
// gets many small events (a copy of thousands of files) then pays for one evaluation a frame
// instead of one per event or per main-loop turn.
void flush_events() {
  if (g_shell == nullptr || g_shell->events.empty()) return;
  const std::string batch = g_shell->events.take_text();
  if (g_shell->view == nullptr) return;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  webkit_web_view_call_async_javascript_function(
      g_shell->view, kDeliverEventsFunction.data(),
      static_cast<gssize>(kDeliverEventsFunction.size()), g_variant_builder_end(&arguments),
      nullptr, kPageOrigin.data(), nullptr, nullptr, nullptr);
}

gboolean on_flush_events(gpointer) {
  if (g_shell != nullptr) g_shell->events_flush_scheduled = false;
  flush_events();
  return G_SOURCE_REMOVE;
}

// A reply to one page call, answered on the main thread; released there too.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    main_queue().post([reply = reply_, context = context_] {
      if (reply != nullptr) webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void send(const std::string& text) {
    if (reply_ == nullptr) return;
    flush_events();  // events sent before this answer reach the page before it
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

lib::Resolver resolver_for(std::shared_ptr<PendingReply> pending) {
  return lib::Resolver([pending = std::move(pending)](bool ok, std::string json_text) {
    main_queue().post([pending, text = answer_text(ok, json_text)] { pending->send(text); });
  });
}

// Calls the bridge's delivery function with values, never with script text.
void call_page(std::string_view kind, std::uint64_t handler, std::string_view event,
               std::uint64_t id, const std::string& data) {
  if (g_shell == nullptr || g_shell->view == nullptr) return;
  flush_events();  // in the order the page was sent them
  const GCharPtr valid_data(g_utf8_make_valid(data.c_str(), static_cast<gssize>(data.size())));
  const std::string kind_text(kind);
  const std::string event_text(event);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "kind", g_variant_new_string(kind_text.c_str()));
  g_variant_builder_add(&builder, "{sv}", "handler",
                        g_variant_new_double(static_cast<double>(handler)));
  g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event_text.c_str()));
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
  g_variant_builder_add(&builder, "{sv}", "data", g_variant_new_string(valid_data.get()));
  webkit_web_view_call_async_javascript_function(
      g_shell->view, kDeliverFunction.data(), static_cast<gssize>(kDeliverFunction.size()),
      g_variant_builder_end(&builder), nullptr, kPageOrigin.data(), nullptr, nullptr, nullptr);
}

// How long a core event waits for others before it goes to the page: one frame. Each
// evaluation costs the page's process more than the events in it, and the page draws them
// once a frame anyway.
constexpr std::chrono::milliseconds kEventFlushDelay{16};

// Queues the event for each of its listeners; the page gets it with the events of the next
// kEventFlushDelay (on_flush_events), or earlier when something else goes out first.
void deliver_to_listeners(std::string_view event, const std::string& payload_json) {
  if (g_shell == nullptr || g_shell->view == nullptr) return;
  const auto targets = g_shell->listeners.targets(event);
  if (targets.empty()) return;
  const GCharPtr valid_payload(
      g_utf8_make_valid(payload_json.c_str(), static_cast<gssize>(payload_json.size())));
  for (const auto& target : targets) {
    g_shell->events.add(
        {target.handler, std::string(event), target.event_id, std::string(valid_payload.get())});
  }
  if (!g_shell->events.empty() && !g_shell->events_flush_scheduled) {
    g_shell->events_flush_scheduled = true;
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kEventFlushDelay.count()),
                       &on_flush_events, nullptr, nullptr);
  }
}

// ---- window ----

void show_main_window(Shell& shell) {
  if (shell.window == nullptr) return;
  gtk_widget_show(GTK_WIDGET(shell.window));
  gtk_window_deiconify(shell.window);
  gtk_window_present(shell.window);
}

void request_exit(Shell& shell, int code) {
  shell.exit_code = code;
  g_application_quit(G_APPLICATION(shell.app));
}

gboolean on_window_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;  // the close is prevented: the window lives on, hidden
}

gboolean on_page_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->press_button = event->button;
  shell->press_x = static_cast<int>(event->x_root);
  shell->press_y = static_cast<int>(event->y_root);
  shell->press_time = event->time;
  return FALSE;
}

// ---- tray ----

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void on_tray_menu_event(Shell& shell, std::string_view id) {
  if (id == "show") {
    show_main_window(shell);
  } else if (id == "quit") {
    request_exit(shell, 0);
  }
}

void on_menu_item_activate(GtkMenuItem* item, gpointer data) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quarlane-id"));
  if (id != nullptr) on_tray_menu_event(*static_cast<Shell*>(data), id);
}

gboolean on_tray_icon_event(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event->type != GDK_BUTTON_RELEASE) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    show_main_window(*shell);
  } else if (event->button == GDK_BUTTON_SECONDARY) {
    gtk_menu_popup_at_pointer(GTK_MENU(shell->tray_menu), reinterpret_cast<GdkEvent*>(event));
    log_for_tests(*shell, "tray menu open");
  }
  return TRUE;
}

Result<void, std::string> setup(Shell& shell) {
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return fail(std::string("cannot create the tray menu"));
  struct Item {
    const char* id;
    const char* text;
  };
  for (const Item item : {Item{"show", "Show Quarlane"}, Item{"quit", "Quit Quarlane"}}) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text);
    if (entry == nullptr) return fail(std::string("cannot create the tray menu item ") + item.id);
    g_object_set_data(G_OBJECT(entry), "quarlane-id", const_cast<char*>(item.id));
    g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item_activate), &shell);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  shell.tray_menu = GTK_WIDGET(g_object_ref_sink(menu));

  shell.tray = gtk_status_icon_new_from_pixbuf(shell.icon);
  if (shell.tray == nullptr) return fail(std::string("cannot create the tray icon"));
  gtk_status_icon_set_tooltip_text(shell.tray, "Quarlane");
  g_signal_connect(shell.tray, "button-release-event", G_CALLBACK(on_tray_icon_event), &shell);
  gtk_status_icon_set_visible(shell.tray, TRUE);
  return {};
}

G_GNUC_END_IGNORE_DEPRECATIONS

// ---- the page's files ----

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file;
  if (uri != nullptr && is_own_page(uri)) file = find_page_file(path != nullptr ? path : "/");
  if (!file) {
    static constexpr char kNotFound[] = "not found";
    GInputStream* stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1,
                                                               nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, sizeof kNotFound - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  const auto bytes = file->bytes();
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string mime(file->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- navigation: our page only ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Another address: never shown here. A link the user followed to the web, mail or a
  // phone number goes to the system's handler instead.
  if (webkit_navigation_action_is_user_gesture(action) && is_openable_url(target)) {
    (void)launch_default_uri(target);
  }
  webkit_policy_decision_ignore(decision);
  log_for_tests(*static_cast<const Shell*>(data), "navigation refused " + target);
  return TRUE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no second window, ever
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;  // no browser context menu in the application
}

// The page's process ended under us: say so and load the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  log_line(std::string("[shell] web process ended (") +
           (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated") +
           "); reloading the page");
  webkit_web_view_reload(view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has fresh callback ids; the old listeners, and the events waiting for
  // them, are gone with the old one.
  if (event == WEBKIT_LOAD_COMMITTED) {
    static_cast<Shell*>(data)->listeners.clear();
    static_cast<Shell*>(data)->events.clear();
  }
}

// ---- the shell's own commands ----

struct ArgsView {
  const Json* object = nullptr;

  const Json* get(std::string_view key) const {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto it = object->find(std::string(key));
    return it == object->end() ? nullptr : &*it;
  }
  std::optional<std::string> text(std::string_view key) const {
    const Json* value = get(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  }
  std::optional<std::uint64_t> number(std::string_view key) const {
    const Json* value = get(key);
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
  }
  bool flag(std::string_view key) const {
    const Json* value = get(key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
  }
};

std::string invalid_args(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

struct DialogRequest {
  lib::Resolver resolver;
  bool multiple = false;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  Json answer;  // null when cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    std::optional<std::string> refused;
    for (GSList* it = names; it != nullptr && !refused; it = it->next) {
      auto text = path_text(static_cast<const char*>(it->data));
      if (text) {
        paths.push_back(std::move(*text));
      } else {
        refused = std::move(text).error();
      }
    }
    g_slist_free_full(names, g_free);
    if (refused) {
      request->resolver.reject(*refused);
      g_object_unref(dialog);
      return;
    }
    if (request->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  request->resolver.resolve(to_json_text(answer));
  g_object_unref(dialog);
}

void open_dialog(Shell& shell, const ArgsView& args, lib::Resolver resolver) {
  const ArgsView options{args.get("options")};
  const bool directory = options.flag("directory");
  const bool multiple = options.flag("multiple");
  const std::string title = options.text("title").value_or(directory ? "Select folder"
                                                                     : "Select file");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), shell.window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Select", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (const auto start = options.text("defaultPath")) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  }
  auto request = std::make_unique<DialogRequest>(DialogRequest{std::move(resolver), multiple});
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void restart(Shell& shell) {
  std::vector<char*> argv;
  for (std::string& arg : shell.setup.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv(shell.setup.executable.c_str(), argv.data());
  fatal("restart failed: " + std::string(std::strerror(errno)));
}

void run_window_command(Shell& shell, std::string_view command, lib::Resolver& resolver) {
  GtkWindow* window = shell.window;
  const auto done = [&resolver] { resolver.resolve("null"); };
  if (command == "minimize") {
    gtk_window_iconify(window);
    done();
  } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    done();
  } else if (command == "hide") {
    gtk_widget_hide(GTK_WIDGET(window));
    done();
  } else if (command == "show") {
    gtk_widget_show(GTK_WIDGET(window));
    done();
  } else if (command == "close") {
    gtk_window_close(window);
    done();
  } else if (command == "set_focus") {
    gtk_window_present(window);
    done();
  } else if (command == "start_dragging") {
    if (shell.press_button == 0) {
      resolver.reject("no pointer button is pressed");
      return;
    }
    gtk_window_begin_move_drag(window, static_cast<gint>(shell.press_button), shell.press_x,
                               shell.press_y, shell.press_time);
    done();
  } else if (command == "is_maximized") {
    resolver.resolve(gtk_window_is_maximized(window) ? "true" : "false");
  } else if (command == "is_visible") {
    resolver.resolve(gtk_widget_get_visible(GTK_WIDGET(window)) ? "true" : "false");
  } else if (command == "is_minimized") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    const bool iconified =
        gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    resolver.resolve(iconified ? "true" : "false");
  } else if (command == "title") {
    resolver.resolve(to_json_text(Json(std::string(gtk_window_get_title(window)))));
  } else {
    resolver.reject("Command plugin:window|" + std::string(command) + " not found");
  }
}

void run_shell_command(Shell& shell, const std::string& name, const ShellCommand& command,
                       const std::variant<Json, lib::RawBytes>& raw_args,
                       lib::Resolver resolver) {
  const AppConfig& config = *shell.setup.context.config;
  if (!is_granted(config.capability, kMainLabel, name)) {
    resolver.reject(name + " not allowed on window \"main\" by the application's capability");
    return;
  }
  const Json* json_args = std::get_if<Json>(&raw_args);
  if (json_args == nullptr) {
    resolver.reject("invalid args for command `" + name + "`: expected a JSON object");
    return;
  }
  const ArgsView args{json_args};
  const std::string_view plugin = command.plugin;
  const std::string_view cmd = command.command;

  if (plugin == "window") {
    if (const auto label = args.text("label"); label && *label != kMainLabel) {
      resolver.reject("window not found: " + *label);
      return;
    }
    run_window_command(shell, cmd, resolver);
  } else if (plugin == "app") {
    if (cmd == "version") {
      resolver.resolve(to_json_text(Json(std::string(config.version))));
    } else if (cmd == "name") {
      resolver.resolve(to_json_text(Json(std::string(config.product_name))));
    } else if (cmd == "identifier") {
      resolver.resolve(to_json_text(Json(std::string(config.identifier))));
    } else {
      resolver.reject("Command " + name + " not found");
    }
  } else if (plugin == "event") {
    const auto event = args.text("event");
    if (!event) {
      resolver.reject(invalid_args(name, "event"));
    } else if (cmd == "listen") {
      const auto handler = args.number("handler");
      if (!handler) {
        resolver.reject(invalid_args(name, "handler"));
        return;
      }
      resolver.resolve(std::to_string(shell.listeners.listen(*event, *handler)));
    } else if (cmd == "unlisten") {
      const auto event_id = args.number("eventId");
      if (!event_id) {
        resolver.reject(invalid_args(name, "eventId"));
        return;
      }
      shell.listeners.unlisten(*event, *event_id);
      resolver.resolve("null");
    } else if (cmd == "emit" || cmd == "emit_to") {
      const Json* payload = args.get("payload");
      deliver_to_listeners(*event, payload != nullptr ? to_json_text(*payload) : "null");
      resolver.resolve("null");
    } else {
      resolver.reject("Command " + name + " not found");
    }
  } else if (plugin == "dialog" && cmd == "open") {
    open_dialog(shell, args, std::move(resolver));
  } else if (plugin == "opener" && cmd == "open_url") {
    const auto url = args.text("url");
    if (!url) {
      resolver.reject(invalid_args(name, "url"));
    } else if (!in_url_scope(config.capability, *url) || !is_openable_url(*url)) {
      resolver.reject("not allowed to open url " + *url);
    } else if (auto opened = launch_default_uri(*url); !opened) {
      resolver.reject(opened.error());
    } else {
      resolver.resolve("null");
    }
  } else if (plugin == "updater" && cmd == "check") {
    shell.updater.check(std::move(resolver));
  } else if (plugin == "updater" && cmd == "download_and_install") {
    const Json* channel = args.get("onEvent");
    std::optional<std::uint64_t> handler;
    if (channel != nullptr && channel->is_number_unsigned()) {
      handler = channel->get<std::uint64_t>();
    } else if (channel != nullptr && channel->is_string()) {
      const std::string text = channel->get<std::string>();
      const auto colon = text.rfind(':');
      const std::string digits = colon == std::string::npos ? text : text.substr(colon + 1);
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
        handler = std::stoull(digits);
      }
    }
    Updater::Progress progress;
    if (handler) {
      progress = [handler = *handler](std::string message_json) {
        main_queue().post([handler, message = std::move(message_json)] {
          call_page("channel", handler, "", 0, message);
        });
      };
    }
    shell.updater.download_and_install(std::move(progress), std::move(resolver));
  } else if (plugin == "process" && cmd == "restart") {
    resolver.resolve("null");
    restart(shell);
  } else {
    resolver.reject("Command " + name + " not found");
  }
}

// Every page call: the shell's own commands here, the core's through the dispatcher.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  lib::Resolver resolver = resolver_for(pending);
  const char* uri = webkit_web_view_get_uri(shell->view);
  if (uri == nullptr || !is_own_page(uri)) {
    resolver.reject("calls are accepted only from the application's own page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    resolver.reject("malformed bridge message");
    return TRUE;
  }
  const GCharPtr text(jsc_value_to_string(value));
  auto call = decode_page_call(text.get());
  if (!call) {
    resolver.reject(call.error());
    return TRUE;
  }
  if (const auto command = parse_shell_command(call->command)) {
    run_shell_command(*shell, call->command, *command, call->args, std::move(resolver));
    return TRUE;
  }
  shell->setup.dispatcher->handle(
      lib::Invocation{std::move(call->command), std::move(call->args), std::move(resolver)});
  return TRUE;
}

// ---- start-up of the window ----

UpdaterSettings updater_settings(const ShellSetup& setup) {
  const UpdaterConfig& config = setup.context.config->updater;
  UpdaterSettings settings;
  settings.endpoints.assign(config.endpoints.begin(), config.endpoints.end());
  settings.pubkey = config.pubkey;
  settings.current_version = setup.context.config->version;
  if (setup.hooks.updater_endpoint) settings.endpoints = {*setup.hooks.updater_endpoint};
  if (setup.hooks.updater_pubkey) settings.pubkey = *setup.hooks.updater_pubkey;
  return settings;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

void load_page(Shell& shell) {
  const std::string page =
      std::string(kPageOrigin) + "/" + std::string(shell.setup.context.config->window.url);
  webkit_web_view_load_uri(shell.view, page.c_str());
}

GdkPixbuf* load_icon(std::span<const unsigned char> png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != 32 ||
      gdk_pixbuf_get_height(pixbuf) != 32 || !gdk_pixbuf_get_has_alpha(pixbuf)) {
    return nullptr;
  }
  return GDK_PIXBUF(g_object_ref(pixbuf));
}

void create_main_window(Shell& shell) {
  const WindowConfig& config = shell.setup.context.config->window;
  shell.icon = load_icon(shell.setup.context.icon_png);
  if (shell.icon == nullptr) fatal("Failed to setup app: the default window icon is missing");

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(),
                                         on_page_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kPageScheme).c_str());
  if (shell.setup.hooks.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(kPageOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_page_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandler).c_str(), nullptr);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation",
                                            shell.setup.hooks.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  if (shell.view == nullptr) fatal("Failed to setup app: cannot create the webview");
  if (shell.setup.hooks.page_console) {
    webkit_settings_set_enable_write_console_messages_to_stdout(
        webkit_web_view_get_settings(shell.view), TRUE);
  }
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create_web_view), &shell);
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &shell);
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_page_button_press), &shell);

  GtkWidget* window = gtk_application_window_new(shell.app);
  if (window == nullptr) fatal("Failed to setup app: cannot create the main window");
  shell.window = GTK_WINDOW(window);
  const std::string title(config.title);
  gtk_window_set_title(shell.window, title.c_str());
  gtk_window_set_default_size(shell.window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(shell.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(shell.window, config.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(shell.window, config.resizable ? TRUE : FALSE);
  gtk_window_set_icon(shell.window, shell.icon);
  gtk_window_set_role(shell.window, std::string(config.label).c_str());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), &shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));

  // Under automation the page loads once the driver's session owns the view, so that the
  // page's process is created for that session.
  if (!shell.setup.hooks.automation) load_page(shell);
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focus) gtk_window_present(shell.window);
  } else {
    gtk_widget_show(GTK_WIDGET(shell.view));
  }
}

GtkWidget* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (webkit_web_view_get_uri(shell->view) == nullptr) load_page(*shell);
  return GTK_WIDGET(shell->view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(shell->setup.context.config->package_name).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

void on_startup(GApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  g_application_hold(G_APPLICATION(shell->app));  // lives on in the tray while hidden
  create_main_window(*shell);
  if (auto ready = setup(*shell); !ready) fatal("Failed to setup app: " + ready.error());
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  // A second launch: its arguments and working directory are not used; the running
  // instance only shows its window.
  if (g_application_command_line_get_is_remote(command_line)) {
    show_main_window(*static_cast<Shell*>(data));
  }
  return 0;
}

}  // namespace

void deliver_core_event(std::string_view event, const std::string& payload_json) {
  deliver_to_listeners(event, payload_json);
}

Result<void, std::string> launch_default_uri(const std::string& uri) {
  if (!is_openable_url(uri)) {
    return fail("refused to open " + uri + ": only http, https, mailto and tel addresses open");
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("cannot open " + uri + ": " + message);
  }
  return {};
}

int run_shell(ShellSetup setup, int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    fatal("error while running the application: cannot open the display");
  }
  auto* shell = new Shell{.setup = std::move(setup)};  // lives until the process ends
  shell->updater = Updater(*shell->setup.runtime, updater_settings(shell->setup),
                           shell->setup.executable);
  g_shell = shell;
  const std::string id(shell->setup.context.config->identifier);
  shell->app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  if (shell->app == nullptr) fatal("error while running the application: invalid identifier");
  g_signal_connect(shell->app, "startup", G_CALLBACK(on_startup), shell);
  g_signal_connect(shell->app, "command-line", G_CALLBACK(on_command_line), shell);
  const int status = g_application_run(G_APPLICATION(shell->app), argc, argv);
  if (status != 0 && shell->window == nullptr) {
    fatal("error while running the application: exit status " + std::to_string(status));
  }
  return shell->exit_code;
}

}  // namespace quarlane::desktop
