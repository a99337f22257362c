/*
 * Reads release and artifact records from JSON, taking the object and the array form through one
 * RecordReader. The name list given to the reader serves both: an index picks a name in an object
 * and a position in an array, so the indexes used below must follow the order of that list.
 * check_shape has to succeed before a member is read. The first error ends the reading, and one
 * bad artifact fails the whole release, even if it is for another platform.
 */
#include "update/release_record.h"

#include <vector>

namespace kestrova {
namespace {

// Record reading: an object by member name, or an array of the members in
// declared order with exactly that many elements.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string record, std::vector<std::string> fields)
      : value_(value), record_(std::move(record)), fields_(std::move(fields)) {}

  Status check_shape() const {
    // An object passes whatever it holds: a lacking member shows up later as nullptr from field(),
    // and an extra one is ignored.
    if (value_.is_object()) return Status::Ok();
    if (value_.is_array()) {
      // A release given as three elements fails with "invalid length 3, expected struct Release
      // with 4 elements".
      if (value_.size() != fields_.size())
        return Error("invalid length " + std::to_string(value_.size()) + ", expected " + record_ +
                     " with " + std::to_string(fields_.size()) + " elements");
      return Status::Ok();
    }
    return Error("invalid type: expected " + record_ + " as an object or array");
  }

  // The member, or nullptr when the object lacks it.
  const Json* field(std::size_t index) const {
    // No bounds check is needed once check_shape has matched the array's length to fields_.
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
  // Borrowed, not copied: the Json passed in must outlive the reader.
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
  // is_number_integer() is also true for unsigned values, so this branch catches a parsed -5,
  // while 5.0 is a float and gets the type error below.
  if (size->is_number_integer() && !size->is_number_unsigned())
    return Error("invalid value for field `size`: " + size->dump() + ", expected u64");
  if (!size->is_number_unsigned()) return r.wrong(2, "u64");
  artifact.size = size->get<std::uint64_t>();
  return artifact;
}

}  // namespace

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
  // Only the object form can leave notes out; a null there is present and fails as a wrong type.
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

}  // namespace kestrova
