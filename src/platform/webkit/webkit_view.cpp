#include "platform/webkit/webkit_view.h"

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/log.h"
#include "platform/webkit/gobject_ptr.h"
#include "platform/webkit/ui_scheme.h"
#include "webui/ui_folder.h"

extern const std::uint8_t kBridgeJs[];
extern const std::size_t kBridgeJsSize;

namespace platform::webkit {
namespace {

constexpr const char* kChannel = "quorvel";
// The page's listeners get the text as an argument; it is never part of the script's source.
// Before the page's document exists there is nobody to deliver to: the message is dropped (the
// page asks for the full state when it is ready).
constexpr const char* kDeliverBody =
    "return typeof window.__quorvelDeliver === 'function' ? window.__quorvelDeliver(json) : -2;";

// One delivery in flight; owned by the completion callback.
struct Delivery {
  bool is_state = false;
};

bool& FirstStateSeen() {
  static bool seen = false;
  return seen;
}

void OnDelivered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  GError* raw_error = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  GErrorPtr error(raw_error);
  if (error) {
    LogLine("WebView: a message did not reach the page: %s", error->message);
    return;
  }
  if (value && jsc_value_is_number(value.get()) && jsc_value_to_int32(value.get()) == -1) {
    LogLine("WebView: the page could not parse a message");
    return;
  }
  // Once per run, so the log tells whether the page ever came up.
  if (delivery->is_state && !FirstStateSeen() && value && jsc_value_is_number(value.get()) &&
      jsc_value_to_int32(value.get()) > 0) {
    FirstStateSeen() = true;
    LogLine("WebView: the page received its first state");
  }
}

class WebKitView final : public WebView {
 public:
  ~WebKitView() override;
  bool Create(MainWindow& window, const WebViewOptions& options, MessageHandler on_message) override;
  [[nodiscard]] std::string UrlFor(const std::string& path_and_query) const override {
    return std::string(kUiScheme) + "://" + host_ + path_and_query;
  }
  void Navigate(const std::string& url) override;
  void PostJson(const std::string& json) override;
  void OpenDevTools() override;

 private:
  static void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                              gpointer self) noexcept;
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                                gpointer self) noexcept;
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self) noexcept;
  static void OnZoomChanged(GObject* view, GParamSpec* spec, gpointer self) noexcept;

  std::string host_;
  MessageHandler on_message_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
};

WebKitView::~WebKitView() {
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), kChannel);
  }
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    gtk_widget_destroy(GTK_WIDGET(view_.get()));
  }
}

bool WebKitView::Create(MainWindow& window, const WebViewOptions& options, MessageHandler on_message) {
  auto* native = static_cast<GtkWidget*>(window.NativeHandle());
  if (!native || !GTK_IS_WINDOW(native)) return false;
  host_ = options.virtual_host;
  on_message_ = std::move(on_message);

  // Browser data and caches stay in the launcher's own folder, never in ~/.cache or ~/.local.
  const std::string data = options.data_folder.string();
  const std::string cache = (options.data_folder / "cache").string();
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  if (!context_) return false;
  RegisterUiScheme(context_.get(), kUiScheme, options.virtual_host, options.ui_folder);

  content_.reset(webkit_user_content_manager_new());
  g_signal_connect(content_.get(), "script-message-received::quorvel", G_CALLBACK(OnScriptMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler(content_.get(), kChannel)) return false;
  const std::string bridge(reinterpret_cast<const char*>(kBridgeJs), kBridgeJsSize);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content_.get(), nullptr));
  if (!widget) return false;
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));

  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  webkit_settings_set_enable_developer_extras(settings, options.dev_tools);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The splash's own colour, so nothing flashes white before the page paints.
  const GdkRGBA background{10 / 255.0, 8 / 255.0, 6 / 255.0, 1.0};
  webkit_web_view_set_background_color(view_.get(), &background);
  g_signal_connect(view_.get(), "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_.get(), "notify::zoom-level", G_CALLBACK(OnZoomChanged), this);

  window.SetContent(widget);
  gtk_widget_grab_focus(widget);
  return true;
}

void WebKitView::Navigate(const std::string& url) {
  if (view_) webkit_web_view_load_uri(view_.get(), url.c_str());
}

void WebKitView::PostJson(const std::string& json) {
  if (!view_) return;
  // A GVariant string must be valid UTF-8; text from outside (proxy output, feed) may not be.
  GCharPtr valid(g_utf8_make_valid(json.data(), static_cast<gssize>(json.size())));
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "json", g_variant_new_string(valid.get()));
  auto delivery = std::make_unique<Delivery>();
  delivery->is_state = json.rfind(R"({"type":"state")", 0) == 0;
  webkit_web_view_call_async_javascript_function(view_.get(), kDeliverBody, -1, g_variant_dict_end(&args), nullptr,
                                                 nullptr, nullptr, OnDelivered, delivery.release());
}

void WebKitView::OpenDevTools() {
  if (!view_) return;
  // Asked for explicitly (--dev, --test or a development build): allow them even when the
  // settings of a release build kept them off.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_.get()), TRUE);
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_.get()));
}

void WebKitView::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) noexcept {
  auto* me = static_cast<WebKitView*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Only text messages are actions; objects, numbers and the like are dropped.
  if (!value || !jsc_value_is_string(value) || !me->on_message_) return;
  // The bridge exists in whatever document the view shows; only the launcher's own page may act.
  const char* uri = webkit_web_view_get_uri(me->view_.get());
  if (!uri || !IsUiAddress(uri, kUiScheme, me->host_)) {
    LogLine("WebView: ignored a message from '%s'", uri ? uri : "");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  if (!text) return;
  const std::string message(text.get());
  me->on_message_(message);
}

gboolean WebKitView::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                   gpointer) noexcept {
  return TRUE;  // the launcher's page has no browser context menu
}

void WebKitView::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) noexcept {
  LogLine("WebView: the web process ended (%s)", reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                                                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                                                      : "terminated");
}

void WebKitView::OnZoomChanged(GObject* view, GParamSpec*, gpointer) noexcept {
  // The page is laid out for one fixed window size: keep it at 100 %.
  if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0)
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
}

}  // namespace

std::unique_ptr<WebView> CreateWebKitView() { return std::make_unique<WebKitView>(); }

}  // namespace platform::webkit
