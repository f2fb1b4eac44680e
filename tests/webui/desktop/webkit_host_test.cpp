// The WebKitGTK host with a real page: the chrome.webview bridge both ways, string-only messages,
// the private origin's confinement as the page's own fetches see it, and the page's fences: no
// frames or inline scripts, no messages but the top frame's, no way to leave the launcher's page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/log.h"
#include "platform/linux/gtk_window.h"
#include "platform/webkit/webkit_view.h"
#include "support/app_fixture.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::WriteFile;

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Each line of this page that runs where it must not sends an action the launcher must never see.
constexpr const char* kPageHtml = R"html(<!doctype html><html><body>
<script src="js/watch.js"></script>
<script>window.chrome.webview.postMessage('{"action":"inline"}');</script>
<iframe src="https://evil.test/frame.html"></iframe>
<iframe srcdoc="<script src=&quot;js/frame.js&quot;></script>"></iframe>
<script type="module" src="js/page.js"></script>
</body></html>)html";

constexpr const char* kWatchScript = R"js(
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI));
)js";

// A frame that reaches the channel without the bridge.
constexpr const char* kFrameScript = R"js(
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
if (channel) {
  channel.postMessage('{"action":"fromFrame"}');
  channel.postMessage({key: 'guess', message: '{"action":"fromFrame"}'});
}
)js";

constexpr const char* kPageScript = R"js(
import {answer} from './dep.js';
const view = window.chrome.webview;
const send = (o) => view.postMessage(JSON.stringify(o));
// Not strings: the launcher must never see these.
view.postMessage({action: 'startGame'});
view.postMessage(42);
// Around the bridge, straight onto the channel.
window.webkit.messageHandlers.quorvel.postMessage('{"action":"bypass"}');
const dropped = () => {};
view.addEventListener('message', dropped);
view.removeEventListener('message', dropped);
view.addEventListener('message', (e) => {
  if (e.data.type !== 'leave') {
    send({action: 'echo', kind: typeof e.data, data: e.data});
    return;
  }
  window.open('https://evil.test/popup');
  location.href = 'https://evil.test/away';
  setTimeout(() => send({action: 'stayed', at: location.pathname}), 500);
});
await new Promise((resolve) => setTimeout(resolve, 300));
const statuses = {};
for (const p of ['/index.html', '/../secret.txt', '/%2e%2e/secret.txt', '/up/secret.txt', '/js/..%2F..%2Fsecret.txt',
                 '/nothing.js']) {
  try {
    statuses[p] = (await fetch(p)).status;
  } catch (err) {
    statuses[p] = 'error';
  }
}
send({action: 'ready', answer, statuses, origin: location.origin, violations: window.violations.sort()});
)js";

TEST(WebKitHost, BridgeDeliversBothWaysAndTheOriginStaysConfined) {
  testing_support::XvfbDisplay display;
  ASSERT_TRUE(display.Ok()) << "Xvfb did not start";
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  const fs::path root = MakeTempFolder("webkit-host");
  const fs::path ui = root / "ui";
  WriteFile(ui / "index.html", kPageHtml);
  WriteFile(ui / "js" / "watch.js", kWatchScript);
  WriteFile(ui / "js" / "frame.js", kFrameScript);
  WriteFile(ui / "js" / "page.js", kPageScript);
  WriteFile(ui / "js" / "dep.js", "export const answer = 42;\n");
  WriteFile(root / "secret.txt", "secret");
  fs::create_directory_symlink(root, ui / "up");

  StartLog(root / "launcher.log");  // the host's diagnostics, shown when a step fails
  const auto log = [&] { return "log:\n" + testing_support::ReadFile(root / "launcher.log"); };
  platform::linux_gtk::GtkMainWindow window;
  ASSERT_TRUE(window.Create("QUORVEL Launcher", 875, 585));
  window.Show();
  auto view = platform::webkit::CreateWebKitView();
  std::vector<std::string> received;
  platform::WebViewOptions options{root / "webview_data", ui, "launcher.quorvel.test", false};
  ASSERT_TRUE(view->Create(window, options, [&](const std::string& text) { received.push_back(text); }));
  view->Navigate(view->UrlFor("/index.html?v=test"));

  ASSERT_TRUE(PumpUntil([&] { return !received.empty(); }, std::chrono::seconds(30))) << "the page never posted";
  // The object, the number, the inline script's, the frames' and the bypassing message were dropped;
  // the page saw its own policy refuse the outside frame and the inline script.
  ASSERT_EQ(received.size(), 1u) << received.front();
  EXPECT_EQ(received[0],
            R"({"action":"ready","answer":42,"statuses":{"/index.html":200,"/../secret.txt":404,)"
            R"("/%2e%2e/secret.txt":404,"/up/secret.txt":404,"/js/..%2F..%2Fsecret.txt":404,"/nothing.js":404},)"
            R"("origin":"quorvel://launcher.quorvel.test","violations":["frame-src https://evil.test",)"
            R"("script-src-elem inline"]})");
  EXPECT_NE(log().find("ignored a message that did not come from the page's own frame"), std::string::npos) << log();

  // Text that would break out of a script if it were spliced into one arrives as plain data;
  // invalid UTF-8 from outside arrives with replacement characters instead of breaking delivery.
  view->PostJson(R"({"type":"state","status":"</script><script>throw 1</script> ')\"\\ ✓ )" + std::string("\xff") +
                 R"(","n":[1,2]})");
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 2; }, std::chrono::seconds(10))) << log();
  EXPECT_EQ(received[1], R"({"action":"echo","kind":"object","data":{"type":"state","status":)"
                         R"("</script><script>throw 1</script> ')\"\\ ✓ �","n":[1,2]}})");

  // Text that is not JSON reaches no listener.
  view->PostJson("not json");
  view->PostJson(R"({"type":"hideModal"})");
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 3; }, std::chrono::seconds(10))) << log();
  EXPECT_EQ(received[2], R"({"action":"echo","kind":"object","data":{"type":"hideModal"}})");

  // The view never leaves the launcher's page: not for the page's own script (a new window, a
  // changed location), not for a document of another origin loaded into it. (The same-origin
  // frame above was refused the same way.)
  view->PostJson(R"({"type":"leave"})");
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 4; }, std::chrono::seconds(10))) << log();
  EXPECT_EQ(received[3], R"({"action":"stayed","at":"/index.html"})");
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window.NativeHandle()));
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(child));
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(child);
  webkit_web_view_load_html(web_view, "<script>window.chrome.webview.postMessage('{\"action\":\"close\"}');</script>",
                            "https://evil.test/html");
  webkit_web_view_load_uri(web_view, "https://evil.test/uri");
  view->PostJson(R"({"type":"still-here"})");
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 5; }, std::chrono::seconds(10))) << log();
  EXPECT_EQ(received[4], R"({"action":"echo","kind":"object","data":{"type":"still-here"}})");
  for (const char* blocked :
       {"blocked a navigation to 'about:srcdoc'", "blocked a navigation to 'https://evil.test/away'",
        "blocked a navigation to 'https://evil.test/html'", "blocked a navigation to 'https://evil.test/uri'"}) {
    EXPECT_TRUE(PumpUntil([&] { return log().find(blocked) != std::string::npos; }, std::chrono::seconds(5)))
        << blocked << "\n"
        << log();
  }
  view->Navigate(view->UrlFor("/index.html?v=again"));
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 6; }, std::chrono::seconds(30))) << log();
  EXPECT_EQ(received[5].rfind(R"({"action":"ready")", 0), 0u) << received[5];

  // The launcher asks for the developer tools on "ready" with --dev or --test even in a release
  // build, whose settings keep them off: asking must still open them.
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(web_view);
  view->OpenDevTools();
  EXPECT_TRUE(
      PumpUntil([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }, std::chrono::seconds(15)));
  webkit_web_inspector_close(inspector);

  view.reset();
  window.Destroy();
  PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  // Browser data went to the launcher's folder, not the user's home.
  EXPECT_TRUE(fs::exists(root / "webview_data"));
  StartLog({});
  fs::remove_all(root);
}

}  // namespace
