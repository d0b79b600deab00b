// The webview that shows our page: its own web context with the page's scheme, the bridge
// script injected at document start, the message handler that receives the page's calls,
// and the navigation policy (our page only; no second window, no browser context menu;
// links the user follows to the web, mail or a phone number go to the system's handler).
// A crashed page process is reloaded. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "commands/invocation.h"
#include "desktop/bridge.h"
#include "desktop/page_delivery.h"

namespace quarlane::desktop {

struct PageViewOptions {
  std::string page;                // the address loaded: kPageOrigin + "/" + the window's page
  std::string application_name;    // for automation sessions
  bool automation = false;         // a WebDriver session creates the page's process
  bool console_to_stdout = false;  // page messages to standard output
  // Called for every call of our page, with its answer's resolver.
  std::function<void(PageCall, commands::Resolver)> on_call;
  // Called once a navigation has been refused (the test build's log).
  std::function<void(const std::string& uri)> on_refused;
};

class PageView {
 public:
  // The webview is floating until the window takes it; fatal when it cannot be made.
  explicit PageView(PageViewOptions options);
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  WebKitWebView* view() const { return view_; }
  PageDelivery& delivery() { return *delivery_; }
  // Loads the page, unless automation is on: then the driver's session loads it.
  void load_unless_automated();

 private:
  void load();
  static int on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        void* self);
  static int on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, void* self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, void* self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    void* self);
  static GtkWidget* on_automation_create_web_view(WebKitAutomationSession*, void* self);

  PageViewOptions options_;
  WebKitWebView* view_ = nullptr;  // owned by the window it is put in
  std::unique_ptr<PageDelivery> delivery_;
};

}  // namespace quarlane::desktop
