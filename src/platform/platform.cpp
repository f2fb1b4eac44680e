#include "platform/platform.h"

#include <cstdlib>

namespace platform {
namespace {
std::unique_ptr<Backend>& Slot() {
  static std::unique_ptr<Backend> backend;
  return backend;
}
}  // namespace

void InstallBackend(std::unique_ptr<Backend> backend) { Slot() = std::move(backend); }

Backend& Current() {
  if (!Slot()) std::abort();  // a programming error: main.cpp or the test fixture installs one first
  return *Slot();
}

bool HasBackend() { return Slot() != nullptr; }

}  // namespace platform
