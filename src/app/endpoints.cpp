/*
 * Holds the process-wide EndpointSettings, which starts from the built-in defaults and is read
 * through a const reference. LoadEndpointsFile overlays each key present in an INI file's
 * "Endpoints" section. Every field it does not name keeps its current value.
 */
#include "app/endpoints.h"

#include <system_error>

#include "app/ini_file.h"

namespace {
EndpointSettings& Slot() {
  static EndpointSettings settings;
  return settings;
}
}  // namespace

const EndpointSettings& Endpoints() { return Slot(); }

bool LoadEndpointsFile(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing path, a folder, or a failed check returns false and changes nothing.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  const IniFile ini = IniFile::Load(file);
  EndpointSettings& s = Slot();
  // Only keys present in the file overwrite fields. A present but empty key sets its field empty;
  // for example, "Runner=" clears the default runner.
  const auto take = [&](const char* key, std::string& field) {
    if (auto v = ini.Get("Endpoints", key)) field = *v;
  };
  take("ClientServerBaseUrl", s.ClientServerBaseUrl);
  take("BackupServerBaseUrl", s.BackupServerBaseUrl);
  take("LauncherDownloadBaseUrl", s.LauncherDownloadBaseUrl);
  take("SiteDomain", s.SiteDomain);
  take("WebsiteBaseUrl", s.WebsiteBaseUrl);
  take("FeedBaseUrl", s.FeedBaseUrl);
  take("UiVirtualHost", s.UiVirtualHost);
  take("GitHubApiBaseUrl", s.GitHubApiBaseUrl);
  take("LiveLogonHost", s.LiveLogonHost);
  take("TestLogonHost", s.TestLogonHost);
  take("OAuthAuthorizationEndpoint", s.OAuthAuthorizationEndpoint);
  take("OAuthTokenEndpoint", s.OAuthTokenEndpoint);
  take("DriveFileScope", s.DriveFileScope);
  take("DriveApiBaseUrl", s.DriveApiBaseUrl);
  take("DriveWebBaseUrl", s.DriveWebBaseUrl);
  take("GoogleOAuthClientId", s.GoogleOAuthClientId);
  take("GoogleOAuthClientSecret", s.GoogleOAuthClientSecret);
  take("CaFile", s.CaFile);
  take("Runner", s.Runner);
  take("UpdateSigningPublicKey", s.UpdateSigningPublicKey);
  // Returns true even when the file has no Endpoints section.
  return true;
}

// Replaces every field, the defaults included.
void SetEndpointsForTest(const EndpointSettings& settings) { Slot() = settings; }
