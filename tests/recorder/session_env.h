#pragma once
#include <string>
#include <utility>
#include <vector>

// Whether `program` is an executable file in one of PATH's folders.
[[nodiscard]] bool OnPath(const std::string& program);

// Environment variables set for the length of a test desktop's life, each put back as it was
// (or removed) when this goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void Set(const char* name, const std::string& value);
  void Unset(const char* name);

 private:
  struct Saved {
    std::string name;
    bool had = false;
    std::string value;
  };
  void Remember(const char* name);
  std::vector<Saved> saved_;
};
