// Game programs, HermesProxy and the loader come from downloads and user folders: the version
// reader must survive any bytes. Seeds: tests/support's fixture images (written by the tests) or
// any Windows program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto version = ParseFileVersion(std::span<const std::uint8_t>(data, size));
  if (version && (version->major < 0 || version->major > 0xFFFF)) __builtin_trap();
  return 0;
}
