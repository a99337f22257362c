/*
 * Turns a parsed manifest into a release, then picks one download from it. verify_release checks
 * the signature over the canonical bytes of "app_update" before read_release looks at any member,
 * and fills in the parsed version numbers last. select_artifact checks no signature itself, so its
 * release has to come from verify_release.
 */
#include "update/manifest.h"

#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/url.h"
#include "update/canonical_json.h"

namespace kestrova {
namespace {

Error signature_error(std::string reason) { return Error("signature error", Error(std::move(reason))); }

}  // namespace

Result<Release> verify_release(const Json& doc, std::string_view public_key_text) {
  if (!doc.is_object() || !doc.contains("app_update")) return Error("Missing signed release");
  auto sig_it = doc.find("app_update_signature");
  if (sig_it == doc.end() || !sig_it->is_string()) return Error("Missing signature");
  auto signature = base64_decode_strict(sig_it->get_ref<const std::string&>());
  if (!signature) return signature.error();
  auto key = base64_decode_strict(trim_ascii(public_key_text));
  // ed25519_verify gets bare pointers without lengths, so this test for 32 bytes and the one for
  // 64 below keep its reads in bounds.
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
  // Equal versions pass: a release may name itself as the minimum.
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
  // The prefix is tested on the parsed path, where dot segments are already resolved:
  // "/static/releases/../x" has become "/static/x" and is refused.
  bool trusted = url->origin() == trusted_origin && !url->has_credentials() &&
                 url->path.starts_with(kTrustedReleasePrefix) && !url->query.has_value() &&
                 !url->fragment.has_value();
  if (!trusted) return Error("Untrusted download");
  bool sane_size = artifact.size >= 1 && artifact.size <= kMaxArtifactSize;
  bool sane_digest = artifact.sha256.size() == 64;
  // One bad character makes the result false for good; the length test alone would accept 64
  // characters of anything.
  for (char c : artifact.sha256) sane_digest = sane_digest && is_hex_digit(c);
  if (!sane_size || !sane_digest) return Error("Invalid artifact");
  Artifact selected = artifact;
  selected.url = url->href();
  return selected;
}

}  // namespace kestrova
