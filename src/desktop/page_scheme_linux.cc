/*
 * Answers each request on the page scheme from the embedded files. A request is served only when
 * its full address passes is_own_page and its path names an embedded file. Anything else gets a
 * 404 with a short text body. finish builds every response the same way: it streams the given
 * bytes without copying them and sets the status, type and a no-cache header.
 */
#include <optional>
#include <string>

#include "desktop/bridge.h"
#include "desktop/gobject_ptr.h"
#include "desktop/page_assets.h"
#include "desktop/page_scheme.h"

namespace quarlane::desktop {
namespace {

void finish(WebKitURISchemeRequest* request, std::span<const unsigned char> bytes, int status,
            const char* reason, const std::string& mime) {
  // The stream wraps the bytes with no destroy function, so they must outlive the response. Both
  // callers pass static data: an embedded file or kNotFound.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file;
  // A null path falls back to "/", which find_page_file maps to the entry document. A foreign
  // address is never looked up at all.
  if (uri != nullptr && is_own_page(uri)) file = find_page_file(path != nullptr ? path : "/");
  if (!file) {
    static constexpr unsigned char kNotFound[] = {'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'};
    finish(request, kNotFound, 404, "Not Found", "text/plain");
    return;
  }
  finish(request, file->bytes(), 200, "OK", std::string(file->mime));
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The secure mark lets the page use features limited to secure origins. The CORS mark lets fetch
  // and XHR requests work on this scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quarlane::desktop
