// HermesProxy.config is another program's file: any bytes must read as a number or the default.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/hermes_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ReadHermesConfigInt(text, "ServerSpellDelay", -1);
  (void)ReadHermesConfigInt(text, "ServerPort", 8085);
  return 0;
}
