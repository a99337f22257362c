#include "platform/json.h"

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace kestrova {
namespace {

// Decides, for a key seen again in the object at `depth` (1 for the top
// level), whether the repeat is an error; empty: every repeat keeps its last
// value.
using RepeatRule = std::function<bool(std::size_t depth, std::string_view key)>;

// Builds the DOM like nlohmann's own parser, refusing repeated keys as `rule`
// says and any container nested deeper than kMaxJsonDepth. nlohmann's parser
// itself keeps its nesting on the heap, so only the depth check stands between
// a hostile text and the recursive walks over the result.
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  DomBuilder(Json& root, RepeatRule rule) : root_(root), rule_(std::move(rule)) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    if (rule_ && !keys_.back().insert(k).second && rule_(stack_.size(), k)) {
      error_ = Error("duplicate field `" + k + "`");
      return false;
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    error_ = Error("invalid JSON");
    return false;
  }

  // Why the parse stopped; set whenever the parse fails.
  const std::optional<Error>& error() const { return error_; }

 private:
  bool open(Json container) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = Error("invalid JSON", Error("nested deeper than " + std::to_string(kMaxJsonDepth)));
      return false;
    }
    stack_.push_back(place(std::move(container)));
    if (rule_) keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (rule_) keys_.pop_back();
    return true;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  Json& root_;
  RepeatRule rule_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string, std::less<>>> keys_;
  std::string pending_key_;
  std::optional<Error> error_;
};

// nlohmann's reader treats a NUL byte as the end of the input, so text after
// one would go unread, and it skips a leading UTF-8 byte order mark. Neither
// may pass: only JSON white space may surround the value, and a raw NUL is
// never valid JSON.
std::optional<Error> outside_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Error("invalid JSON", Error("NUL byte"));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error("invalid JSON", Error("byte order mark"));
  return std::nullopt;
}

Result<Json> parse_json(std::string_view text, RepeatRule rule) {
  if (auto refused = outside_json(text)) return *refused;
  Json root;
  DomBuilder builder(root, std::move(rule));
  // nlohmann skips only JSON white space (space, tab, CR, LF) around the value
  // and fails on anything else after it.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  if (!ok) return builder.error().value_or(Error("invalid JSON"));
  return root;
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  return parse_json(text, [](std::size_t, std::string_view) { return true; });
}

Result<Json> parse_json_last_wins(std::string_view text) { return parse_json(text, nullptr); }

Result<Json> parse_json_unique_top_keys(std::string_view text,
                                        const std::function<bool(std::string_view)>& guarded) {
  return parse_json(text, [&guarded](std::size_t depth, std::string_view key) {
    return depth == 1 && guarded(key);
  });
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) { return to_compact_json(Json(std::string(text))); }

}  // namespace kestrova
