#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// The address of the upload session of the replay being sent, kept in the data folder (0600:
// the address alone lets anyone add bytes to the upload), so that a failed attempt or a restart
// of the launcher goes on from the bytes Google holds instead of from byte 0. One upload at a
// time, so one record.
inline constexpr const char* kUploadSessionFileName = "upload_session.json";

// The saved session for `file` as it is now (same path, size and modification time); empty when
// there is none or it belongs to another file or an older version of this one.
[[nodiscard]] std::string SavedUploadSession(const std::filesystem::path& folder, const std::filesystem::path& file,
                                             std::uint64_t size);
// Failures are logged; the upload goes on without the record.
void SaveUploadSession(const std::filesystem::path& folder, const std::filesystem::path& file, std::uint64_t size,
                       const std::string& session_url);
void ForgetUploadSession(const std::filesystem::path& folder);
