#pragma once
#include <filesystem>
#include <string>

// The outside addresses and secrets the launcher talks to. Built-in defaults point at the real
// services; an endpoints file (INI, section "Endpoints", keys named as the fields) named by
// "--endpoints=<file>" or $QUORVEL_ENDPOINTS overrides any of them, which is how the demo world
// and the tests point the real program at loopback servers.
struct EndpointSettings {
  std::string ClientServerBaseUrl = "https://update.quorvel.com";
  std::string BackupServerBaseUrl = "https://backup.quorvel.com";
  std::string LauncherDownloadBaseUrl = "https://update.quorvel.com";
  std::string SiteDomain = "quorvel.com";
  std::string WebsiteBaseUrl = "https://quorvel.com";
  std::string FeedBaseUrl = "https://quorvel.com/json/";
  std::string UiVirtualHost = "launcher.quorvel.local";  // a private name: it never resolves outside
  std::string GitHubApiBaseUrl = "https://api.github.com";
  std::string LiveLogonHost = "logon.quorvel.com";
  std::string TestLogonHost = "ptr.quorvel.com";
  std::string OAuthAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string OAuthTokenEndpoint = "https://oauth2.googleapis.com/token";
  std::string DriveFileScope = "https://www.googleapis.com/auth/drive.file";
  std::string DriveApiBaseUrl = "https://www.googleapis.com";
  std::string DriveWebBaseUrl = "https://drive.google.com";
  std::string GoogleOAuthClientId;
  std::string GoogleOAuthClientSecret;
  // Extra CA bundle trusted besides the system's (test servers); empty = system only.
  std::string CaFile;
  // Program that starts the Windows game programs and HermesProxy.
  std::string Runner = "wine";
  // Ed25519 public key (64 hex digits) that signs the launcher's own releases. Empty: this build
  // knows no signer, so it installs no launcher update at all.
  std::string UpdateSigningPublicKey;
};

[[nodiscard]] const EndpointSettings& Endpoints();
// Applies an endpoints file over the defaults; false when it cannot be read.
bool LoadEndpointsFile(const std::filesystem::path& file);
// Tests replace the whole set.
void SetEndpointsForTest(const EndpointSettings& settings);
