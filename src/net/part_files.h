#pragma once
#include <filesystem>
#include <string>

#include "net/install_record.h"
#include "net/zip_directory.h"

// The files beside a streaming install's download: the ".part", its record, and the two records
// earlier versions kept.

struct PartFiles {
  explicit PartFiles(const std::filesystem::path& archive)
      : work(archive.native() + ".part"),
        record(archive.native() + ".part.record"),
        old_done(archive.native() + ".part.done"),
        old_ranges(archive.native() + ".part.ranges") {}
  // Removes the ".part" and every record of it.
  void Forget() const;
  // Whether a record says the ".part" was filled in stretches (it then has holes).
  [[nodiscard]] bool Stretched() const;
  std::filesystem::path work, record, old_done, old_ranges;
};

// What an earlier call left, as far as it fits the archive the server has now (`dir`, named
// `identity`): nothing kept when the record is for another archive. An archive the server has
// replaced since is forgotten, and the player told that the download starts again.
[[nodiscard]] InstallRecord LoadRecord(const PartFiles& files, const ZipDirectory& dir, const std::string& identity,
                                       const std::string& url);
