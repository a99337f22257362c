#include "main/embed/bridge_message.h"

#include "platform/text.h"

namespace kestrova {
namespace {

bool valid_nonce(const std::string& nonce) {
  if (nonce.size() != 32) return false;
  for (char c : nonce) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

std::optional<Message> from_parts(const Json& id, const Json& nonce, const Json& method,
                                  const Json& args) {
  // A plain non-negative integer only: 1.0, 1e0 and -1 are refused. The parser
  // marks "-0" as a signed integer, so number_unsigned alone is the test.
  if (!id.is_number_unsigned()) return std::nullopt;
  if (!nonce.is_string() || !method.is_string() || !args.is_array()) return std::nullopt;
  Message message;
  message.id = id.get<std::uint64_t>();
  message.nonce = nonce.get<std::string>();
  message.method = method.get<std::string>();
  message.args = args;
  if (!valid_nonce(message.nonce)) return std::nullopt;
  return message;
}

}  // namespace

std::optional<Message> parse_message(std::string_view text) {
  if (text.size() > kMaxBridgeText) return std::nullopt;
  // A repeat among the record's own keys makes it invalid; inside the
  // arguments the last value wins, as the actions expect to receive them.
  auto parsed = parse_json_unique_top_keys(text);
  if (!parsed) return std::nullopt;
  const Json& value = *parsed;
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    return from_parts(value[0], value[1], value[2], value[3]);
  }
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"id", "nonce", "method", "args"}) {
    if (!value.contains(key)) return std::nullopt;
  }
  return from_parts(value.at("id"), value.at("nonce"), value.at("method"), value.at("args"));
}

}  // namespace kestrova
