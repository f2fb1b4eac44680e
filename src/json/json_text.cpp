/*
 * Dumps compactly (indent -1), keeping non-ASCII characters unescaped as UTF-8.
 */
#include "json/json_text.h"

std::string JsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
