#include "update/manifest.h"

#include <charconv>
#include <vector>

#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/url.h"
#include "platform/utf8.h"

namespace kestrova {
namespace {

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHexDigits[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence starting at s[i]; the reader only hands us valid
// UTF-8, but a stray byte is still written as its own escape rather than lost.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const Utf8Step step = decode_utf8_at(s, i);
  if (!step.valid) return static_cast<unsigned char>(s[i++]);
  i += step.length;
  return step.code;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\b': out += "\\b"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\f': out += "\\f"; break;
      case U'\r': out += "\\r"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          append_u_escape(out, static_cast<unsigned>(cp));
        } else if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
          append_u_escape(out, static_cast<unsigned>(cp));
        } else {
          char32_t v = cp - 0x10000;
          append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
          append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        }
    }
  }
  out += '"';
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      // Objects are map-backed: iteration is already in byte order of the keys.
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, member);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      break;
    default:
      // null, booleans and numbers have no characters to escape.
      out += value.dump();
      break;
  }
}

Error signature_error(std::string reason) { return Error("signature error", Error(std::move(reason))); }

// Record reading: an object by member name, or an array of the members in
// declared order with exactly that many elements.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string record, std::vector<std::string> fields)
      : value_(value), record_(std::move(record)), fields_(std::move(fields)) {}

  Status check_shape() const {
    if (value_.is_object()) return Status::Ok();
    if (value_.is_array()) {
      if (value_.size() != fields_.size())
        return Error("invalid length " + std::to_string(value_.size()) + ", expected " + record_ +
                     " with " + std::to_string(fields_.size()) + " elements");
      return Status::Ok();
    }
    return Error("invalid type: expected " + record_ + " as an object or array");
  }

  // The member, or nullptr when the object lacks it.
  const Json* field(std::size_t index) const {
    if (value_.is_array()) return &value_[index];
    auto it = value_.find(fields_[index]);
    return it == value_.end() ? nullptr : &*it;
  }

  Result<std::string> string(std::size_t index) const {
    const Json* v = field(index);
    if (!v) return missing(index);
    if (!v->is_string()) return wrong(index, "a string");
    return v->get<std::string>();
  }

  Error missing(std::size_t index) const { return Error("missing field `" + fields_[index] + "`"); }
  Error wrong(std::size_t index, const std::string& expected) const {
    return Error("invalid type for field `" + fields_[index] + "`: expected " + expected);
  }

 private:
  const Json& value_;
  std::string record_;
  std::vector<std::string> fields_;
};

Result<Artifact> read_artifact(const Json& value) {
  RecordReader r(value, "struct Artifact", {"url", "sha256", "size"});
  if (Status s = r.check_shape(); !s) return s.error();
  Artifact artifact;
  auto url = r.string(0);
  if (!url) return url.error();
  artifact.url = std::move(*url);
  auto sha = r.string(1);
  if (!sha) return sha.error();
  artifact.sha256 = std::move(*sha);
  const Json* size = r.field(2);
  if (!size) return r.missing(2);
  if (size->is_number_integer() && !size->is_number_unsigned())
    return Error("invalid value for field `size`: " + size->dump() + ", expected u64");
  if (!size->is_number_unsigned()) return r.wrong(2, "u64");
  artifact.size = size->get<std::uint64_t>();
  return artifact;
}

}  // namespace

std::string canonical_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

Result<Version> parse_version(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 2 || pieces.size() > 4) return Error("Invalid version");
  // Every piece is checked for its form before any is read as a number, so a
  // malformed version is "Invalid version" even when an earlier piece is too
  // large.
  for (std::string_view piece : pieces) {
    if (piece.empty()) return Error("Invalid version");
    for (char c : piece)
      if (c < '0' || c > '9') return Error("Invalid version");
  }
  Version version;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    std::uint32_t number = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    if (ec == std::errc::result_out_of_range) return Error("number too large to fit in target type");
    if (ec != std::errc() || end != piece.data() + piece.size()) return Error("Invalid version");
    version.parts[i] = number;
  }
  return version;
}

Result<Release> read_release(const Json& value) {
  RecordReader r(value, "struct Release", {"version", "min_supported", "notes", "artifacts"});
  if (Status s = r.check_shape(); !s) return s.error();
  Release release;
  auto version = r.string(0);
  if (!version) return version.error();
  release.version = std::move(*version);
  auto min_supported = r.string(1);
  if (!min_supported) return min_supported.error();
  release.min_supported = std::move(*min_supported);
  if (const Json* notes = r.field(2)) {
    if (!notes->is_string()) return r.wrong(2, "a string");
    release.notes = notes->get<std::string>();
  }
  const Json* artifacts = r.field(3);
  if (!artifacts) return r.missing(3);
  if (!artifacts->is_object()) return r.wrong(3, "a map");
  for (const auto& [platform, entry] : artifacts->items()) {
    auto artifact = read_artifact(entry);
    if (!artifact) return artifact.error();
    release.artifacts.emplace(platform, std::move(*artifact));
  }
  return release;
}

Result<Release> verify_release(const Json& doc, std::string_view public_key_text) {
  if (!doc.is_object() || !doc.contains("app_update")) return Error("Missing signed release");
  auto sig_it = doc.find("app_update_signature");
  if (sig_it == doc.end() || !sig_it->is_string()) return Error("Missing signature");
  auto signature = base64_decode_strict(sig_it->get_ref<const std::string&>());
  if (!signature) return signature.error();
  auto key = base64_decode_strict(trim_ascii(public_key_text));
  if (!key || key->size() != 32) return Error("Invalid public key");
  const Json& signed_value = doc.at("app_update");
  std::string message = canonical_json(signed_value);
  if (signature->size() != 64)
    return signature_error("signature is " + std::to_string(signature->size()) +
                           " bytes, expected 64");
  // A key that is not a curve point fails here too, as a signature error.
  if (!ed25519_verify(key->data(), signature->data(), message))
    return signature_error("the signature does not verify with the release key");
  auto release = read_release(signed_value);
  if (!release) return release.error();
  auto min_supported = parse_version(release->min_supported);
  if (!min_supported) return min_supported.error();
  auto version = parse_version(release->version);
  if (!version) return version.error();
  if (*min_supported > *version) return Error("Invalid minimum release");
  release->version_number = *version;
  release->min_supported_number = *min_supported;
  return release;
}

Result<Artifact> select_artifact(const Release& release, std::string_view trusted_origin) {
  auto it = release.artifacts.find(std::string(kPlatformKey));
  if (it == release.artifacts.end()) return Error("No build for this platform");
  const Artifact& artifact = it->second;
  auto url = parse_url(artifact.url);
  if (!url) return url.error();
  bool trusted = url->origin() == trusted_origin && !url->has_credentials() &&
                 url->path.starts_with(kTrustedReleasePrefix) && !url->query.has_value() &&
                 !url->fragment.has_value();
  if (!trusted) return Error("Untrusted download");
  bool sane_size = artifact.size >= 1 && artifact.size <= kMaxArtifactSize;
  bool sane_digest = artifact.sha256.size() == 64;
  for (char c : artifact.sha256) sane_digest = sane_digest && is_hex_digit(c);
  if (!sane_size || !sane_digest) return Error("Invalid artifact");
  Artifact selected = artifact;
  selected.url = url->href();
  return selected;
}

}  // namespace kestrova
