// The bridge's request record and what an action answers.
//
// A posted text becomes a Message only when it is at most kMaxBridgeText
// bytes, parses (nothing after the value, no key repeated among the record's
// own keys, nesting limit) as either {"id","nonce","method","args"} or
// [id, nonce, method, args], the id is a plain integer from 0 to 2^64-1,
// method a string, args an array, and the nonce exactly 32 hex digits.
// Anything else is dropped without a reply. Inside `args` a key given twice
// keeps its last value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/embed/page_bridge/page_bridge_protocol.h"
#include "platform/error.h"
#include "platform/json.h"

namespace kestrova {

inline constexpr const char* kActionFailedText = "Desktop action failed. Check the miner or retry.";

struct Message {
  std::uint64_t id = 0;
  std::string nonce;
  std::string method;
  Json args = Json::array();
};

std::optional<Message> parse_message(std::string_view text);

// Outcome of an action: a JSON value, or a failure whose cause never reaches
// the page.
using ActionResult = Result<Json>;

}  // namespace kestrova
