/*
 * Builds a test archive with libzip. Each spec becomes a folder or a buffer-backed file, then gets
 * its compression, Unix attributes and PKWARE encryption. Any failure discards the archive;
 * otherwise zip_close writes it.
 */
#include "support/zip_builder.h"

#include <zip.h>

namespace testing_support {

bool WriteZip(const std::filesystem::path& file, const std::vector<ZipEntrySpec>& entries) {
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) return false;
  bool ok = true;
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    if (e.folder) {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The source keeps a pointer to the data until zip_close; `entries` outlives that.
      zip_source_t* source = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      if (source) {
        index = zip_file_add(z, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // When zip_file_add fails the source stays with the caller and is freed here; on success
        // the archive owns it.
        if (index < 0) zip_source_free(source);
      }
    }
    if (index < 0) {
      ok = false;
      break;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Writing ok && keeps the first failure and skips the remaining setting calls for the entry.
    if (!e.folder && e.store) ok = ok && zip_set_file_compression(z, i, ZIP_CM_STORE, 0) == 0;
    if (e.unix_mode != 0) {
      ok = ok &&
           zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(e.unix_mode) << 16) == 0;
    }
    if (!e.password.empty()) {
      ok = ok && zip_file_set_encryption(z, i, ZIP_EM_TRAD_PKWARE, e.password.c_str()) == 0;
    }
  }
  if (!ok) {
    zip_discard(z);
    return false;
  }
  return zip_close(z) == 0;
}

}  // namespace testing_support
