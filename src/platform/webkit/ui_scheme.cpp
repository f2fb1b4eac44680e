#include "platform/webkit/ui_scheme.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "base/log.h"
#include "base/text.h"
#include "platform/glib/glib_ptr.h"
#include "platform/ui_origin.h"

namespace platform::webkit {

using glib::GObjectPtr;

namespace {

// Sent with every file of the page. The page's own index.html states the same in a meta element;
// this copy also covers a UI folder from an older package that lacks it. No frames at all, scripts
// only from the page's own origin, nothing that could send the page elsewhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; media-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Served {
  std::string host;
  std::filesystem::path folder;
};

// The host part of "scheme://host[:port]/path?query".
std::string HostOf(std::string_view uri) {
  const std::size_t start = uri.find("://");
  if (start == std::string_view::npos) return {};
  uri.remove_prefix(start + 3);
  return std::string(uri.substr(0, uri.find_first_of("/?#:")));
}

void Respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             const std::string& content_type) {
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new(body.data(), size);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void OnRequest(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const auto* served = static_cast<const Served*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::filesystem::path> file;
  if (uri && path && EqualsNoCase(HostOf(uri), served->host)) file = ResolveUiRequest(served->folder, path);
  if (file) {
    std::ifstream in(*file, std::ios::binary);
    if (in) {
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Respond(request, 200, "OK", std::move(body), MimeTypeFor(*file));
      return;
    }
  }
  LogLine("WebView: 404 for '%s'", uri ? uri : "");
  Respond(request, 404, "Not Found", "Not Found", "text/plain");
}

void DeleteServed(gpointer data) noexcept { std::unique_ptr<Served> owned(static_cast<Served*>(data)); }

}  // namespace

void RegisterUiScheme(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                      const std::filesystem::path& ui_folder) {
  auto served = std::make_unique<Served>(Served{host, ui_folder});
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), OnRequest, served.release(), DeleteServed);
  // A secure, CORS-enabled scheme: the page's ES modules load from it and it counts as a secure
  // context, as its https origin would under WebView2.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace platform::webkit
