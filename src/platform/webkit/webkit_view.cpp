#include "platform/webkit/webkit_view.h"

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/startup_clock.h"
#include "platform/crypto.h"
#include "platform/glib/glib_ptr.h"
#include "platform/ui_origin.h"
#include "platform/webkit/ui_scheme.h"

extern const std::uint8_t kBridgeJs[];
extern const std::size_t kBridgeJsSize;

namespace platform::webkit {

using glib::GCharPtr;
using glib::GErrorPtr;
using glib::GObjectPtr;

namespace {

constexpr const char* kChannel = "quorvel";
constexpr std::string_view kKeyMarker = "@QUORVEL_CHANNEL_KEY@";
// The page's listeners get the text as an argument; it is never part of the script's source.
// Before the page's document exists there is nobody to deliver to: the message is dropped (the
// page asks for the full state when it is ready).
constexpr const char* kDeliverBody =
    "return typeof window.__quorvelDeliver === 'function' ? window.__quorvelDeliver(json) : -2;";

// One delivery in flight; owned by the completion callback, which may run after the view is gone.
struct Delivery {
  bool is_state = false;
  std::shared_ptr<bool> state_seen;  // the current document has taken a state message
};

// A page address for the log: whatever the page asked for, kept to one readable length.
std::string ForLog(const char* uri) {
  std::string text = uri ? uri : "";
  if (text.size() > 200) text.replace(200, std::string::npos, "...");
  return text;
}

// A fresh secret for the bridge's channel, in characters that need no quoting in a script.
std::string NewChannelKey() {
  const std::optional<std::string> bytes = platform::RandomBytes(24);
  return bytes ? platform::Base64UrlEncode(*bytes) : std::string();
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
  // Once per loaded document, so the log tells whether the page came up (again, after a reload).
  if (delivery->is_state && !*delivery->state_seen && value && jsc_value_is_number(value.get()) &&
      jsc_value_to_int32(value.get()) > 0) {
    *delivery->state_seen = true;
    LogLine("WebView: the page received its full state");
    LogStartupStage("first state");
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
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) noexcept;
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self) noexcept;
  static gboolean RunProcessGone(gpointer self) noexcept;
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static void OnZoomChanged(GObject* view, GParamSpec* spec, gpointer self) noexcept;

  std::string host_;
  std::string channel_key_;
  MessageHandler on_message_;
  std::function<void()> on_process_gone_;
  guint process_gone_source_ = 0;
  std::shared_ptr<bool> state_seen_ = std::make_shared<bool>(false);
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
};

WebKitView::~WebKitView() {
  if (process_gone_source_) g_source_remove(process_gone_source_);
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
  on_process_gone_ = options.on_process_gone;
  channel_key_ = NewChannelKey();
  if (channel_key_.empty()) {
    LogLine("WebView: no random bytes for the page's channel key");
    return false;
  }

  // Browser data and caches stay in the launcher's own folder, never in ~/.cache or ~/.local.
  const std::string data = options.data_folder.string();
  const std::string cache = (options.data_folder / "cache").string();
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  if (!context_) return false;
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  RegisterUiScheme(context_.get(), kUiScheme, options.virtual_host, options.ui_folder);
  // Emitted just before the page's process is spawned.
  g_signal_connect(context_.get(), "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext*, gpointer) noexcept { LogStartupStage("web process starting"); }),
                   nullptr);
  LogStartupStage("web context created");

  content_.reset(webkit_user_content_manager_new());
  g_signal_connect(content_.get(), "script-message-received::quorvel", G_CALLBACK(OnScriptMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler(content_.get(), kChannel)) return false;
  std::string bridge(reinterpret_cast<const char*>(kBridgeJs), kBridgeJsSize);
  const std::size_t marker = bridge.find(kKeyMarker);
  if (marker == std::string::npos) return false;
  bridge.replace(marker, kKeyMarker.size(), channel_key_);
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
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The splash's own colour, so nothing flashes white before the page paints.
  const GdkRGBA background{10 / 255.0, 8 / 255.0, 6 / 255.0, 1.0};
  webkit_web_view_set_background_color(view_.get(), &background);
  g_signal_connect(view_.get(), "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_.get(), "notify::zoom-level", G_CALLBACK(OnZoomChanged), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(OnLoadChanged), this);

  window.SetContent(widget);
  gtk_widget_grab_focus(widget);
  LogStartupStage("web view made");
  return true;
}

void WebKitView::Navigate(const std::string& url) {
  if (!view_) return;
  // A new document: the next state it takes is logged again.
  state_seen_ = std::make_shared<bool>(false);
  webkit_web_view_load_uri(view_.get(), url.c_str());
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
  delivery->state_seen = state_seen_;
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
  JSCValue* posted = webkit_javascript_result_get_js_value(result);
  if (!posted || !me->on_message_) return;
  // Only the bridge in the top frame knows the key; anything else on the channel (a frame, a
  // script that bypasses chrome.webview) is dropped.
  GObjectPtr<JSCValue> key(jsc_value_is_object(posted) ? jsc_value_object_get_property(posted, "key") : nullptr);
  GCharPtr key_text(key && jsc_value_is_string(key.get()) ? jsc_value_to_string(key.get()) : nullptr);
  if (!key_text || me->channel_key_ != key_text.get()) {
    LogLine("WebView: ignored a message that did not come from the page's own frame");
    return;
  }
  // Only text messages are actions; objects, numbers and the like are dropped.
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(posted, "message"));
  if (!value || !jsc_value_is_string(value.get())) return;
  // The bridge exists in whatever document the view shows; only the launcher's own page may act.
  const char* uri = webkit_web_view_get_uri(me->view_.get());
  if (!uri || !IsUiAddress(uri, kUiScheme, me->host_)) {
    LogLine("WebView: ignored a message from '%s'", uri ? uri : "");
    return;
  }
  GCharPtr text(jsc_value_to_string(value.get()));
  if (!text) return;
  const std::string message(text.get());
  me->on_message_(message);
}

gboolean WebKitView::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                   gpointer) noexcept {
  return TRUE;  // the launcher's page has no browser context menu
}

gboolean WebKitView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) noexcept {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // what to do with a response: the default
  auto* me = static_cast<WebKitView*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The view shows the launcher's page and nothing else; the page opens outside addresses in the
  // user's browser through its "openUrl" action. New windows are never made.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && IsUiAddress(uri, kUiScheme, me->host_)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  LogLine("WebView: blocked %s to '%s'",
          type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window" : "a navigation", ForLog(uri).c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebKitView::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) noexcept {
  auto* me = static_cast<WebKitView*>(self);
  LogLine("WebView: the web process ended (%s)", reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                                                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                                                      : "terminated");
  // Our own termination is not a failure of the page. For the others the host decides what comes
  // next, from the main loop rather than from inside WebKit's signal (it may show a message box).
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || me->process_gone_source_) return;
  me->process_gone_source_ = g_idle_add(RunProcessGone, me);
}

gboolean WebKitView::RunProcessGone(gpointer self) noexcept {
  auto* me = static_cast<WebKitView*>(self);
  me->process_gone_source_ = 0;
  // Without a host that decides, the page is at least loaded again, so the window is never left
  // without it.
  if (me->on_process_gone_) {
    me->on_process_gone_();
  } else if (me->view_) {
    webkit_web_view_reload(me->view_.get());
  }
  return G_SOURCE_REMOVE;
}

void WebKitView::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
  if (event == WEBKIT_LOAD_COMMITTED) LogStartupStage("page committed");
  if (event == WEBKIT_LOAD_FINISHED) LogStartupStage("page loaded");
}

void WebKitView::OnZoomChanged(GObject* view, GParamSpec*, gpointer) noexcept {
  // The page is laid out for one fixed window size: keep it at 100 %.
  if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0)
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
}

}  // namespace

std::unique_ptr<WebView> CreateWebKitView() { return std::make_unique<WebKitView>(); }

}  // namespace platform::webkit
