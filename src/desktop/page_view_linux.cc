/*
 * Builds and wires the webview that shows the page. It uses a private web context holding the page
 * scheme, and a content manager that injects the bridge script into our origin's top frame and
 * routes page messages to on_message. Signal handlers cover navigation policy, new windows,
 * context menus, loads and page-process crashes. A page call is checked for origin, type and
 * decoding before it reaches options_.on_call, and every rejection is answered through the same
 * resolver. Under automation, the session's create-web-view callback makes the first load instead
 * of load_unless_automated.
 */
#include <unistd.h>

#include "base/log.h"
#include "desktop/gobject_ptr.h"
#include "desktop/page_scheme.h"
#include "desktop/page_view.h"
#include "desktop/shell.h"

namespace quarlane::desktop {
namespace {

using UserScriptPtr = std::unique_ptr<WebKitUserScript, ReleaseWith<&webkit_user_script_unref>>;
using AppInfoPtr =
    std::unique_ptr<WebKitApplicationInfo, ReleaseWith<&webkit_application_info_unref>>;

// WebKit treats a null return as a refused new view.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no second window, ever
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Returning TRUE marks the signal as handled, so WebKit shows no menu of its own.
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

}  // namespace

PageView::PageView(PageViewOptions options) : options_(std::move(options)) {
  // A context of its own, so the scheme registration and the automation setting apply only to this
  // view.
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
  register_page_scheme(context.get());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The bridge is injected only into documents whose address matches our page's origin, so a
  // foreign document never gets it.
  const std::string allow = std::string(kPageOrigin) + "/*";
  // WebKit expects a NULL-terminated array of patterns.
  const char* allow_list[] = {allow.c_str(), nullptr};
  const UserScriptPtr script(
      webkit_user_script_new(bridge_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  // The signal is detailed with the handler's name, so only messages posted to that handler reach
  // on_message.
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(kMessageHandler).c_str(), nullptr);

  // The view takes its own references to the context and the content manager, so the local
  // GObjectPtrs can drop theirs when the constructor ends.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(),
      "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  if (view_ == nullptr) {
    log_line("Failed to setup app: cannot create the webview");
    // _exit ends the process at once with 101, the shell's fatal start-up code, without running
    // exit handlers or destructors.
    _exit(101);
  }
  // Made only after the view exists, because it keeps the raw view pointer.
  delivery_ = std::make_unique<PageDelivery>(view_);
  if (options_.console_to_stdout) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_),
                                                                TRUE);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create_web_view), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

void PageView::load() { webkit_web_view_load_uri(view_, options_.page.c_str()); }

void PageView::load_unless_automated() {
  // Under automation the page loads once the driver's session owns the view, so that the
  // page's process is created for that session.
  if (!options_.automation) load();
}

// Every page call: only from our own page, and only as a well-formed message.
int PageView::on_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, void* self) {
  auto* page = static_cast<PageView*>(self);
  // The resolver is made before any check, so that every rejection below still answers the page's
  // pending call through its reply.
  commands::Resolver resolver = page->delivery_->resolver_for(reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(page->view_);
  // The check uses the view's current address. A null address, before anything has loaded, is
  // refused.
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
  page->options_.on_call(std::move(*call), std::move(resolver));
  return TRUE;
}

int PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, void* self) {
  // Other decisions, such as responses, are left to WebKit's default by returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  // Only a same-window navigation to our own page proceeds. A new-window request is refused even
  // for our own page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Another address: never shown here. A link the user followed to the web, mail or a
  // phone number goes to the system's handler instead.
  if (webkit_navigation_action_is_user_gesture(action) && is_openable_url(target)) {
    (void)launch_default_uri(target);
  }
  // Every other navigation is ignored, whether or not it was handed to the system. on_refused
  // receives the target, which is empty when the request had no address.
  webkit_policy_decision_ignore(decision);
  auto* page = static_cast<PageView*>(self);
  if (page->options_.on_refused) page->options_.on_refused(target);
  return TRUE;
}

void PageView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, void* self) {
  // A new document has fresh callback ids; the old listeners, and the events waiting for
  // them, are gone with the old one.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageView*>(self)->delivery_->reset();
}

GtkWidget* PageView::on_automation_create_web_view(WebKitAutomationSession*, void* self) {
  auto* page = static_cast<PageView*>(self);
  // The page loads only if the view has never had an address, so a later session request gets the
  // same view back without a reload.
  if (webkit_web_view_get_uri(page->view_) == nullptr) page->load();
  return GTK_WIDGET(page->view_);
}

void PageView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     void* self) {
  auto* page = static_cast<PageView*>(self);
  const AppInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), page->options_.application_name.c_str());
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), page);
}

Result<void, std::string> launch_default_uri(const std::string& uri) {
  // The scheme is checked here too, so every caller gets the same restriction whether or not it
  // checked first.
  if (!is_openable_url(uri)) {
    return fail("refused to open " + uri + ": only http, https, mailto and tel addresses open");
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The message has a fallback for a failure that sets no error. g_clear_error frees the error
    // and resets the pointer.
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("cannot open " + uri + ": " + message);
  }
  return {};
}

}  // namespace quarlane::desktop
