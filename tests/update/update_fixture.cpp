/*
 * Sets up the update test fixture and two helpers. SetUp runs the network fixture's setup, sets
 * the configured client folder and installs a main-window procedure that records status texts,
 * update questions and apply requests. It then starts the HTTP server and routes every endpoint
 * and the signing key to it. Serve, ServeZip and VouchForHermes all write to one shared reply
 * table. Each path gets one server route, which reads that table under the same mutex when a
 * request arrives, so a test can change a reply after the server has started.
 */
#include "update/update_fixture.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>

#include <cstdlib>

#include "app/config.h"
#include "app/messages.h"
#include "media/ffmpeg_loader.h"
#include "net/hermes_list.h"
#include "platform/dialogs.h"

namespace update_test {
namespace fs = std::filesystem;

// Opens each FFmpeg library name with dlopen, asks the dynamic linker which file it resolved to,
// and reads that file's bytes. The map is built once per process and shared by all callers. A name
// that cannot be loaded leaves an empty entry and a failed expectation.
const std::map<std::string, std::string>& SystemFfmpegFiles() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> found;
    for (const std::string& name : FfmpegLibraryNames()) {
      void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
      link_map* map = nullptr;
      if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
        found[name] = testing_support::ReadFile(map->l_name);
      }
      // Only the bytes are kept, so the handle is closed whether or not reading worked.
      if (handle) dlclose(handle);
      EXPECT_FALSE(found[name].empty()) << name << " is not installed";
    }
    return found;
  }();
  return files;
}

bool RunAsNobody(const std::string& filter, const std::string& environment, const fs::path& log) {
  // The running test binary, so the inner run executes the same tests under another user.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The inner run makes its folders in the shared temporary folder, not in one of root's.
  const std::string command = "env TMPDIR=/tmp " + environment + " setpriv --reuid=" + std::to_string(kNobody) +
                              " --regid=" + std::to_string(kNobody) + " --clear-groups '" + self +
                              "' --gtest_filter='" + filter + "' > '" + log.string() + "' 2>&1";
  // std::system runs the line through the shell; the redirect puts all output in log for the check
  // below.
  const int status = std::system(command.c_str());
  // A filter that matched nothing would also exit with 0, so the log must also report exactly one
  // passed test.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         testing_support::ReadFile(log).find("[  PASSED  ] 1 test.") != std::string::npos;
}

void UpdateFixture::SetUp() {
  NetFixture::SetUp();
  // Created so ClientPath names a folder that exists.
  fs::create_directories(Client());
  {
    // The braces limit the guard to these two writes.
    ConfigGuard c;
    c->ClientPath = Client().string();
    c->ClientType = 1;
  }
  // Posted messages reach this procedure only when the loop is drained, which Texts does.
  // Unhandled ids return 0.
  desk->loop.SetWindowProc([this](platform::Message& m) -> std::int64_t {
    if (m.id == WM_APP_STATUS_TEXT) {
      if (auto* text = m.Get<std::string>()) texts.push_back(*text);
    } else if (m.id == WM_APP_ASK_UPDATE) {
      asked.push_back(m.wparam);
      // A test sets ask_answer before the updater asks, and that decides the updater's choice.
      return ask_answer;
    } else if (m.id == WM_APP_APPLY_LAUNCHER_UPDATE) {
      if (auto* path = m.Get<std::string>()) apply_requests.push_back(*path);
      return 1;  // taken, as the real route does
    }
    return 0;
  });
  // Started before the endpoint URLs are built from it.
  ASSERT_TRUE(server.Start());
  endpoints.ClientServerBaseUrl = server.Url("/primary");
  endpoints.BackupServerBaseUrl = server.Url("/backup");
  endpoints.GitHubApiBaseUrl = server.Url("/api");
  endpoints.FeedBaseUrl = server.Url("/json/");
  endpoints.UpdateSigningPublicKey = signer.PublicHex();
  // From here on every update request goes to the local server.
  SetEndpointsForTest(endpoints);
}

void UpdateFixture::Handle(const std::string& path, std::string body, int status) {
  // The server keeps the first route that matches a path, so a path served again is answered from
  // the table instead of getting a second route.
  std::lock_guard lock(replies_->lock);
  // Checked before the write below, because after the write the path would always count as known.
  const bool known = replies_->by_path.count(path) > 0;
  replies_->by_path[path] = {std::move(body), status};
  if (known) return;
  // The route captures the shared table pointer and the path and looks the reply up per request. A
  // later Serve on this path therefore changes what this route answers.
  server.Raw().Get(path, [replies = replies_, path](const httplib::Request&, httplib::Response& res) {
    std::lock_guard held(replies->lock);
    // The entry is written before the route is added, so at() finds it.
    const auto& reply = replies->by_path.at(path);
    res.status = reply.second;
    res.set_content(reply.first, "application/octet-stream");
  });
}

void UpdateFixture::Serve(const std::string& path, std::string body, int status) {
  Handle(path, std::move(body), status);
}

std::size_t UpdateFixture::ServeZip(const std::string& path,
                                    const std::vector<testing_support::ZipEntrySpec>& entries) {
  // Each call writes a new numbered file under Root, so archives served earlier are not
  // overwritten.
  const fs::path file = Root() / ("served" + std::to_string(++zips_) + ".zip");
  EXPECT_TRUE(testing_support::WriteZip(file, entries));
  std::string bytes = testing_support::ReadFile(file);
  const std::size_t size = bytes.size();
  // The size returned is the exact byte count served, ready for Manifest.
  Handle(path, std::move(bytes), 200);
  return size;
}

void UpdateFixture::VouchForHermes(const std::vector<std::pair<std::string, std::string>>& served_as,
                                   const testing_support::SigningKey* key) {
  std::vector<testing_support::AcceptedAsset> assets;
  {
    std::lock_guard guard(replies_->lock);
    for (const auto& [path, version] : served_as) {
      // Each accepted asset carries the bytes served at that path, its version and the path's file
      // name.
      assets.push_back({replies_->by_path[path].first, version, fs::path(path).filename().string()});
    }
  }
  const std::string list = testing_support::HermesList(assets);
  // The same list and signature go to both servers, so either one vouches for the downloads.
  for (const char* root : {"/primary", "/backup"}) {
    Serve(std::string(root) + kHermesListPath, list);
    Serve(std::string(root) + kHermesListPath + ".sig", (key ? *key : signer).Sign(list));
  }
}

std::string UpdateFixture::Manifest(const std::string& tag, const std::string& asset_path, std::size_t size) {
  std::string asset = "{\"browser_download_url\":\"" + server.Url(asset_path) + "\"";
  // A size of 0 leaves the field out, giving
  // {"tag_name":"<tag>","assets":[{"browser_download_url":"<url>"}]}.
  if (size > 0) asset += ",\"size\":" + std::to_string(size);
  return "{\"tag_name\":\"" + tag + "\",\"assets\":[" + asset + "}]}";
}

std::vector<std::string> UpdateFixture::Texts() {
  // Runs queued messages first, so every posted status text has been recorded.
  desk->loop.Drain();
  return texts;
}

int UpdateFixture::Hits(const std::string& path) const {
  int n = 0;
  for (const auto& r : server.Requests()) {
    // The query is cut off before comparing, so "/a?x=1" counts for "/a". An empty path counts
    // every request.
    if (path.empty() || r.path.substr(0, r.path.find('?')) == path) ++n;
  }
  return n;
}

}  // namespace update_test
