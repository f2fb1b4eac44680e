#pragma once
#include <filesystem>
#include <vector>

#include "support/zip_builder.h"

namespace testing_support {

// Writes a zip64 archive by hand (libzip only uses zip64 where sizes need it): stored entries whose
// local headers carry zip64 sizes, directory records whose sizes and offsets all live in zip64
// extra fields, and the zip64 end records. Folders and modes are not supported.
[[nodiscard]] bool WriteZip64Stored(const std::filesystem::path& file, const std::vector<ZipEntrySpec>& entries);

}  // namespace testing_support
