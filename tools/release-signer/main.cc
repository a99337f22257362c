// kestrova-sign-release: the release publisher's tool.
//   keygen PRIVATE_PEM_OUT PUBLIC_OUT   new Ed25519 key pair; the private key
//                                       file is made 0600 and never overwritten
//   sign PRIVATE_PEM RELEASE_JSON_FILE  prints the signed manifest document
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "release_signer.h"

namespace {

using kestrova::Error;
using kestrova::Status;

// 16 MiB, passed as the limit when reading both the key and the release file.
constexpr std::size_t kMaxInput = 16 * 1024 * 1024;

// O_EXCL makes the open fail if the path exists, even as a symbolic link, so a key already there
// is left untouched. The mode applies from creation, so the contents are never on disk under wider
// permissions.
Status write_new_file(const std::string& path, const std::string& contents, mode_t mode) {
  // The publisher sees which file failed: "path: system error".
  kestrova::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return Error::os(path, errno).wrap(path);
  if (Status s = kestrova::write_all(fd.get(), contents); !s) return s.error().wrap(path);
  // Closing by hand lets a late write error be reported; release() gives up ownership first, so
  // the descriptor is not closed twice.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
    return Error::os(path, errno).wrap(path);
  return Status::Ok();
}

Status keygen(const std::string& private_out, const std::string& public_out) {
  auto pair = kestrova::signer::generate_key_pair();
  if (!pair) return pair.error();
  // The private key goes first: if its file exists, keygen stops here and the public file still
  // matches the old key. The public file, by contrast, may be replaced.
  if (Status s = write_new_file(private_out, pair->private_pem, 0600); !s) return s;
  return kestrova::write_file_atomically(public_out, pair->public_text, 0644);
}

Status sign(const std::string& private_pem_path, const std::string& release_path) {
  auto pem = kestrova::read_file(private_pem_path, kMaxInput);
  if (!pem) return pem.error().wrap(private_pem_path);
  auto release = kestrova::read_file(release_path, kMaxInput);
  if (!release) return release.error().wrap(release_path);
  auto manifest = kestrova::signer::sign_release(*pem, *release);
  if (!manifest) return manifest.error();
  // The document is complete before any of it is printed, so an earlier failure leaves stdout
  // empty. fwrite may only fill the buffer; a full disk can show up first at the flush.
  if (std::fwrite(manifest->data(), 1, manifest->size(), stdout) != manifest->size() ||
      std::fflush(stdout) != 0)
    return Error("could not write the manifest");
  return Status::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  // The command counts as an argument, so both forms need exactly three. Exit status 2 means wrong
  // usage, 1 a failed operation.
  std::vector<std::string> args(argv + 1, argv + argc);
  Status outcome;
  if (args.size() == 3 && args[0] == "keygen") {
    outcome = keygen(args[1], args[2]);
  } else if (args.size() == 3 && args[0] == "sign") {
    outcome = sign(args[1], args[2]);
  } else {
    std::fprintf(stderr,
                 "usage: kestrova-sign-release keygen PRIVATE_PEM_OUT PUBLIC_OUT\n"
                 "       kestrova-sign-release sign PRIVATE_PEM RELEASE_JSON_FILE\n");
    return 2;
  }
  if (!outcome) {
    std::fprintf(stderr, "kestrova-sign-release: %s\n", outcome.error().full_with_path().c_str());
    return 1;
  }
  return 0;
}
