#include "update/update_fixture.h"

#include "app/config.h"
#include "app/messages.h"
#include "platform/dialogs.h"

namespace update_test {
namespace fs = std::filesystem;

void UpdateFixture::SetUp() {
  NetFixture::SetUp();
  fs::create_directories(Client());
  {
    ConfigGuard c;
    c->ClientPath = Client().string();
    c->ClientType = 1;
  }
  desk->loop.SetWindowProc([this](platform::Message& m) -> std::int64_t {
    if (m.id == WM_APP_STATUS_TEXT) {
      if (auto* text = m.Get<std::string>()) texts.push_back(*text);
    } else if (m.id == WM_APP_ASK_UPDATE) {
      asked.push_back(m.wparam);
      return ask_answer;
    } else if (m.id == WM_APP_APPLY_LAUNCHER_UPDATE) {
      if (auto* path = m.Get<std::string>()) apply_requests.push_back(*path);
    }
    return 0;
  });
  ASSERT_TRUE(server.Start());
  endpoints.ClientServerBaseUrl = server.Url("/primary");
  endpoints.BackupServerBaseUrl = server.Url("/backup");
  endpoints.GitHubApiBaseUrl = server.Url("/api");
  endpoints.FeedBaseUrl = server.Url("/json/");
  endpoints.UpdateSigningPublicKey = signer.PublicHex();
  SetEndpointsForTest(endpoints);
}

void UpdateFixture::Handle(const std::string& path, std::string body, int status) {
  server.Raw().Get(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/octet-stream");
  });
}

void UpdateFixture::Serve(const std::string& path, std::string body, int status) {
  Handle(path, std::move(body), status);
}

std::size_t UpdateFixture::ServeZip(const std::string& path,
                                    const std::vector<testing_support::ZipEntrySpec>& entries) {
  const fs::path file = Root() / ("served" + std::to_string(++zips_) + ".zip");
  EXPECT_TRUE(testing_support::WriteZip(file, entries));
  std::string bytes = testing_support::ReadFile(file);
  const std::size_t size = bytes.size();
  Handle(path, std::move(bytes), 200);
  return size;
}

std::string UpdateFixture::Manifest(const std::string& tag, const std::string& asset_path, std::size_t size) {
  std::string asset = "{\"browser_download_url\":\"" + server.Url(asset_path) + "\"";
  if (size > 0) asset += ",\"size\":" + std::to_string(size);
  return "{\"tag_name\":\"" + tag + "\",\"assets\":[" + asset + "}]}";
}

std::vector<std::string> UpdateFixture::Texts() {
  desk->loop.Drain();
  return texts;
}

int UpdateFixture::Hits(const std::string& path) const {
  int n = 0;
  for (const auto& r : server.Requests()) {
    if (path.empty() || r.path.substr(0, r.path.find('?')) == path) ++n;
  }
  return n;
}

}  // namespace update_test
