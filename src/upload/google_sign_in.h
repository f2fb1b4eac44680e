#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "upload/drive_tokens.h"
#include "upload/redirect_request.h"

// Google sign-in for an installed program: authorization code with PKCE, the browser sent back
// to a listener on 127.0.0.1 that only takes the redirect carrying our random state.

using UploadStatusFn = std::function<void(const std::string& text)>;

struct Pkce {
  std::string verifier;   // 86 base64url characters from 64 random bytes
  std::string challenge;  // base64url(SHA-256(verifier)), 43 characters
};
[[nodiscard]] std::optional<Pkce> MakePkce();
[[nodiscard]] std::string PkceChallenge(std::string_view verifier);

[[nodiscard]] std::string AuthorizationUrl(const std::string& redirect_uri, const std::string& challenge,
                                           const std::string& state);

// Opens the sign-in page; the system browser (xdg-open) unless a test set another.
using BrowserOpener = std::function<bool(const std::string& url)>;
void SetBrowserOpener(BrowserOpener opener);  // nullptr: back to the system browser

// The whole browser sign-in; on success the tokens are filled and saved.
[[nodiscard]] bool GoogleSignIn(const std::filesystem::path& folder, DriveTokens* tokens, const UploadStatusFn& status,
                                std::chrono::milliseconds timeout = std::chrono::seconds(120));
