#include <glib.h>

#include <chrono>

#include "desktop/gobject_ptr.h"
#include "desktop/main_queue.h"
#include "desktop/page_delivery.h"

namespace quarlane::desktop {
namespace {

// How long a core event waits for others before it goes to the page: one frame. Each
// evaluation costs the page's process more than the events in it, and the page draws them
// once a frame anyway.
constexpr std::chrono::milliseconds kEventFlushDelay{16};

using ReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, ReleaseWith<&webkit_script_message_reply_unref>>;

// A reply to one page call. It may be dropped on any thread; its references are released
// on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(context)))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    auto held = std::make_shared<std::pair<ReplyPtr, GObjectPtr<JSCContext>>>(std::move(reply_),
                                                                              std::move(context_));
    main_queue().post([held] { held->first.reset(); });
  }

  // Main thread only.
  void send(const std::string& text) {
    if (!reply_) return;
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  ReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace

PageDelivery::~PageDelivery() {
  if (flush_source_ != 0) g_source_remove(flush_source_);
}

void PageDelivery::event(std::string_view event, const std::string& payload_json) {
  const auto targets = listeners_.targets(event);
  if (targets.empty()) return;
  const GCharPtr valid_payload(
      g_utf8_make_valid(payload_json.c_str(), static_cast<gssize>(payload_json.size())));
  for (const auto& target : targets) {
    events_.add(
        {target.handler, std::string(event), target.event_id, std::string(valid_payload.get())});
  }
  if (flush_source_ == 0) {
    flush_source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kEventFlushDelay.count()), &on_flush, this, nullptr);
  }
}

int PageDelivery::on_flush(void* self) {
  auto* delivery = static_cast<PageDelivery*>(self);
  delivery->flush_source_ = 0;
  delivery->flush();
  return G_SOURCE_REMOVE;
}

// Hands every waiting core event to the page in one evaluation, oldest first.
void PageDelivery::flush() {
  if (events_.empty()) return;
  const std::string batch = events_.take_text();
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_, kDeliverEventsFunction.data(), static_cast<gssize>(kDeliverEventsFunction.size()),
      g_variant_builder_end(&arguments), nullptr, kPageOrigin.data(), nullptr, nullptr, nullptr);
}

// Calls the bridge's delivery function with values, never with script text.
void PageDelivery::channel(std::uint64_t handler, const std::string& data_json) {
  flush();  // in the order the page was sent them
  const GCharPtr valid_data(
      g_utf8_make_valid(data_json.c_str(), static_cast<gssize>(data_json.size())));
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "kind", g_variant_new_string("channel"));
  g_variant_builder_add(&builder, "{sv}", "handler",
                        g_variant_new_double(static_cast<double>(handler)));
  g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(""));
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(0));
  g_variant_builder_add(&builder, "{sv}", "data", g_variant_new_string(valid_data.get()));
  webkit_web_view_call_async_javascript_function(
      view_, kDeliverFunction.data(), static_cast<gssize>(kDeliverFunction.size()),
      g_variant_builder_end(&builder), nullptr, kPageOrigin.data(), nullptr, nullptr, nullptr);
}

commands::Resolver PageDelivery::resolver_for(WebKitScriptMessageReply* reply,
                                              JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return commands::Resolver([this, pending = std::move(pending)](bool ok, std::string json_text) {
    main_queue().post([this, pending, text = answer_text(ok, json_text)] {
      flush();  // events sent before this answer reach the page before it
      pending->send(text);
    });
  });
}

void PageDelivery::reset() {
  listeners_.clear();
  events_.clear();
}

}  // namespace quarlane::desktop
