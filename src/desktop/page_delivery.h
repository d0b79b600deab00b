// Everything the shell sends into the page: answers to page calls, channel messages, and
// core events, which wait at most one frame so that a burst reaches the page in one
// evaluation. It owns the page's event listeners and the events waiting for them; all of it
// is dropped when a new document loads. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/invocation.h"
#include "desktop/bridge.h"

namespace quarlane::desktop {

class PageDelivery {
 public:
  explicit PageDelivery(WebKitWebView* view) : view_(view) {}
  PageDelivery(const PageDelivery&) = delete;
  PageDelivery& operator=(const PageDelivery&) = delete;
  ~PageDelivery();

  EventListeners& listeners() { return listeners_; }

  // Queues a core event for each of its listeners; it reaches the page within a frame, or
  // earlier when something else goes out first.
  void event(std::string_view event, const std::string& payload_json);
  // Hands the page a message for one callback (an updater progress channel), in order
  // after the events already queued.
  void channel(std::uint64_t handler, const std::string& data_json);
  // A resolver that answers the page's call through `reply`, on the main thread, after the
  // events queued before the answer.
  commands::Resolver resolver_for(WebKitScriptMessageReply* reply, JSCContext* context);
  // A new document: its listeners and the events waiting for the old one are gone.
  void reset();

 private:
  static int on_flush(void* self);
  void flush();

  WebKitWebView* view_;  // owned by the main window
  EventListeners listeners_;
  EventBatch events_;
  unsigned flush_source_ = 0;
};

}  // namespace quarlane::desktop
