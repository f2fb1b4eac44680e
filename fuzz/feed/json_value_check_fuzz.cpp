#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "feed/json_value_check.h"

// Input: one byte choosing the kind, then the body. Whatever the checker lets through, wrapped as
// the launcher wraps it, must be one object with exactly the two keys the launcher wrote: the body
// can neither add a key nor change the type.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const JsonKind kind = (data[0] & 1) ? JsonKind::Array : JsonKind::Object;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto value = SingleJsonValue(body, kind);
  if (!value) return 0;
  const std::string message = std::string(R"({"type":"newsData","data":)") + std::string(*value) + "}";
  const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 2) std::abort();
  if (parsed.value("type", "") != "newsData") std::abort();
  if (parsed["data"].is_array() != (kind == JsonKind::Array) || parsed["data"].is_object() == (kind == JsonKind::Array))
    std::abort();
  return 0;
}
