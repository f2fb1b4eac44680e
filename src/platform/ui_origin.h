#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Maps the path of a request for the page's private origin to a file inside `ui_folder`.
// `url_path` is the request's path as sent (percent-encoded, starting with '/'). Nothing when the
// path is malformed, names a ".." segment, is not a regular file, or resolves (through symlinks)
// to anything outside the folder; the server answers 404 then.
[[nodiscard]] std::optional<std::filesystem::path> ResolveUiRequest(const std::filesystem::path& ui_folder,
                                                                    std::string_view url_path);

// True when `uri` is an address of the page's private origin `scheme`://`host` (host in any letter
// case). Only the launcher's own page may send it actions.
[[nodiscard]] bool IsUiAddress(std::string_view uri, std::string_view scheme, std::string_view host);

// The Content-Type for a served file, by extension; module scripts need the JavaScript type.
[[nodiscard]] std::string MimeTypeFor(const std::filesystem::path& file);

}  // namespace platform
