#include "platform/json.h"

#include <optional>
#include <set>
#include <vector>

namespace kestrova {
namespace {

// Builds the DOM like nlohmann's own parser, refusing a key seen twice in one
// object.
class StrictDomBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictDomBuilder(Json& root) : root_(root) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    Json* made = place(Json::object());
    stack_.push_back(made);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) {
      duplicate_ = k;
      has_duplicate_ = true;
      return false;
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Json* made = place(Json::array());
    stack_.push_back(made);
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  bool has_duplicate() const { return has_duplicate_; }
  const std::string& duplicate() const { return duplicate_; }
  const std::string& error() const { return error_; }

 private:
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
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string duplicate_;
  bool has_duplicate_ = false;
  std::string error_;
};

// nlohmann's reader treats a NUL byte as the end of the input, so text after
// one would go unread, and it skips a leading UTF-8 byte order mark. Neither
// may pass: only JSON white space may surround the value, and a raw NUL is
// never valid JSON.
std::optional<Error> outside_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Error("invalid JSON: NUL byte");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error("invalid JSON: byte order mark");
  return std::nullopt;
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  if (auto refused = outside_json(text)) return *refused;
  Json root;
  StrictDomBuilder builder(root);
  // nlohmann skips only JSON white space (space, tab, CR, LF) around the value
  // and fails on anything else after it.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  if (!ok) {
    if (builder.has_duplicate()) return Error("duplicate field `" + builder.duplicate() + "`");
    return Error(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return root;
}

Result<Json> parse_json_last_wins(std::string_view text) {
  if (auto refused = outside_json(text)) return *refused;
  Json root = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return Error("invalid JSON");
  return root;
}

bool is_plain_integer(const Json& value) {
  return value.is_number_integer() || value.is_number_unsigned();
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) { return to_compact_json(Json(std::string(text))); }

}  // namespace kestrova
