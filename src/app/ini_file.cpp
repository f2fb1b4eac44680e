/*
 * Holds an INI file as ordered sections of lines. Each line is either a key/value pair or the raw
 * text of a comment, blank or other line, so load, change and save keeps comments and order.
 * Section and key lookups ignore case. Get strips one pair of matching quotes, and Text writes
 * CRLF line ends. UpdateIni serialises this process's read-modify-write under one mutex and saves
 * through WriteFileAtomic.
 */
#include "app/ini_file.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "base/atomic_file.h"
#include "base/text.h"

namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// This mutex guards only callers in this process.
std::mutex& FileLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

IniFile IniFile::Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened loads as an empty IniFile, so the first save creates it.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  // An unnamed first section holds the lines before any header. Text writes no header for it.
  ini.sections_.push_back({});
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    // A last line without a newline is still parsed.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = Trim(raw);
    // Text after ']' is dropped. "[]" makes a section with an empty name, which lookups skip and
    // Text writes without a header.
    if (line.size() >= 2 && line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close != std::string_view::npos) {
        ini.sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
        continue;
      }
    }
    const std::size_t eq = line.find('=');
    // ';' lines, lines without '=', and lines starting with '=' are kept raw. '#' is not a comment
    // marker here: "#a=b" becomes the key "#a".
    if (!line.empty() && line.front() != ';' && eq != std::string_view::npos && eq > 0) {
      ini.sections_.back().lines.push_back(
          {std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))), {}});
    } else {
      ini.sections_.back().lines.push_back({{}, {}, std::string(raw)});
    }
  }
  return ini;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (!s.name.empty() && EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  // The const overload reuses the non-const search, which changes nothing.
  return const_cast<IniFile*>(this)->FindSection(name);
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return std::nullopt;
  for (const Line& l : s->lines) {
    if (!l.key.empty() && EqualsNoCase(l.key, key)) {
      std::string_view v = l.value;
      // The profile functions drop one pair of matching quotes around a value.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view fallback,
                               std::size_t buffer_units) const {
  const std::optional<std::string> v = Get(section, key);
  // Keeps buffer_units-1 UTF-16 units, as a fixed buffer with a terminator would. A buffer of 8
  // keeps 7, and a buffer of 0 keeps nothing.
  return TruncateUtf16(v ? std::string_view(*v) : fallback, buffer_units > 0 ? buffer_units - 1 : 0);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  const std::optional<std::string> v = Get(section, key);
  if (!v) return fallback;
  // The fallback applies only to a missing key. A present key's text always goes to
  // ParseDecimalInt.
  return ParseDecimalInt(*v);
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  // A value is one line: a line break from outside (a folder name, a title from the page) must
  // not add keys or sections of its own.
  value = value.substr(0, value.find_first_of("\r\n"));
  Section* s = FindSection(section);
  if (!s) {
    // A new section is appended at the end of the file.
    sections_.push_back({std::string(section), {}});
    s = &sections_.back();
  }
  for (Line& l : s->lines) {
    if (!l.key.empty() && EqualsNoCase(l.key, key)) {
      // Only the first matching key changes; later duplicates keep their values.
      l.value = std::string(value);
      return;
    }
  }
  // New keys go after the last key of the section, before trailing blank lines.
  auto pos = s->lines.end();
  while (pos != s->lines.begin() && std::prev(pos)->key.empty() && Trim(std::prev(pos)->raw).empty()) --pos;
  // For lines [a=1, "", ""], the new key lands at index 1. A trailing comment stops the walk, so a
  // new key goes after it.
  s->lines.insert(pos, Line{std::string(key), std::string(value), {}});
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return;
  // Removes every duplicate of the key.
  std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && EqualsNoCase(l.key, key); });
}

void IniFile::DeleteSection(std::string_view section) {
  std::erase_if(sections_, [&](const Section& s) { return !s.name.empty() && EqualsNoCase(s.name, section); });
}

std::string IniFile::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    if (!s.name.empty()) out += "[" + s.name + "]\r\n";
    // Values are written as stored, quotes included, since only Get strips them.
    for (const Line& l : s.lines) out += (l.key.empty() ? l.raw : l.key + "=" + l.value) + "\r\n";
  }
  return out;
}

// Mode 0600 gives read and write to the owner only.
bool IniFile::Save(const std::filesystem::path& path) const { return WriteFileAtomic(path, Text(), 0600); }

// change runs under the file lock, so it must not call UpdateIni itself, because std::mutex is not
// recursive. Returns Save's result.
bool UpdateIni(const std::filesystem::path& path, const std::function<void(IniFile&)>& change) {
  std::lock_guard guard(FileLock());
  IniFile ini = IniFile::Load(path);
  change(ini);
  return ini.Save(path);
}
