#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// launcher.ini with the semantics of the Windows private-profile functions the settings rely on:
// sections and keys match without case, values are trimmed, unknown sections, keys and comment
// lines survive a rewrite, a missing file reads as empty.
class IniFile {
 public:
  [[nodiscard]] static IniFile Load(const std::filesystem::path& path);
  [[nodiscard]] static IniFile Parse(std::string_view text);

  [[nodiscard]] std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // The value (or `fallback` when the key is missing) cut to `buffer_units` - 1 UTF-16 units, as a
  // fixed-size read buffer would.
  [[nodiscard]] std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                                      std::size_t buffer_units) const;
  // Decimal value of the key; `fallback` when the key is missing.
  [[nodiscard]] int GetInt(std::string_view section, std::string_view key, int fallback) const;

  // Stores the value's first line only.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  void DeleteKey(std::string_view section, std::string_view key);
  void DeleteSection(std::string_view section);

  [[nodiscard]] std::string Text() const;
  // Writes a temporary file beside `path` and renames it over `path`, so a crash or a full disk
  // never leaves a half-written file. False when the file could not be written.
  [[nodiscard]] bool Save(const std::filesystem::path& path) const;

 private:
  struct Line {
    std::string key;  // empty for comments and blank lines
    std::string value;
    std::string raw;  // the line as read, for lines that are not key=value
  };
  struct Section {
    std::string name;  // empty for lines before the first section header
    std::vector<Line> lines;
  };
  Section* FindSection(std::string_view name);
  [[nodiscard]] const Section* FindSection(std::string_view name) const;
  std::vector<Section> sections_;
};

// Read-modify-write of an INI file under one process-wide lock, so two threads saving different
// sections never undo each other's writes. Returns false when the write failed.
bool UpdateIni(const std::filesystem::path& path, const std::function<void(IniFile&)>& change);
