/*
 * Checks whether a program is executable in a PATH folder, and changes environment variables for a
 * scope, recording each variable's state before its first change so the destructor restores or
 * removes it.
 */
#include "session_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

void ScopedEnv::Remember(const char* name) {
  // Only the first change of a name is recorded, so later Sets never replace the value to restore.
  for (const Saved& s : saved_) {
    if (s.name == name) return;
  }
  const char* old = std::getenv(name);
  saved_.push_back({name, old != nullptr, old ? old : ""});
}

void ScopedEnv::Set(const char* name, const std::string& value) {
  Remember(name);
  setenv(name, value.c_str(), 1);
}

void ScopedEnv::Unset(const char* name) {
  Remember(name);
  unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->had) {
      setenv(it->name.c_str(), it->value.c_str(), 1);
    } else {
      unsetenv(it->name.c_str());
    }
  }
}
