// The AppImage runtime: the ELF program at the front of every AppImage the
// project makes. See README.md beside this file for the file layout it
// honours and how a release script builds an AppImage with it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "appimage/app_run.h"
#include "appimage/appimage_file.h"
#include "appimage/extract.h"
#include "appimage/fuse_mount.h"
#include "appimage/image_tree.h"
#include "appimage/options.h"
#include "appimage/private_place.h"
#include "platform/unique_fd.h"

namespace kestrova::appimage {
namespace {

constexpr int kFailed = 1;
constexpr int kBadUse = 2;

struct Runtime {
  std::string name;  // how lines on stderr start
  std::string argv0;
  mode_t umask = 022;

  int fail(const Error& error) const {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.full_with_path().c_str());
    return kFailed;
  }

  std::filesystem::path working_dir() const {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path() : dir;
  }

  int extract_here(const SquashfsImage& image, const std::optional<std::string>& pattern) const {
    // Reading and checking the tree before mkdir means that a refused image leaves no
    // squashfs-root behind.
    Result<TreeEntry> tree = read_tree(image.fs(), image.root());
    if (!tree.ok()) return fail(tree.error());
    const char* target = "squashfs-root";
    // An existing squashfs-root is extracted into. O_DIRECTORY and O_NOFOLLOW then make the open
    // fail if that name is a plain file or a link, and extract gets the descriptor rather than the
    // path.
    if (::mkdir(target, 0755) != 0 && errno != EEXIST) return fail(Error::os(target, errno));
    UniqueFd fd(::open(target, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(Error::os(target, errno).wrap("Cannot extract into squashfs-root"));
    ExtractOptions options;
    options.pattern = pattern;
    options.umask = umask;
    options.on_entry = [&](const std::string& path) { std::printf("%s/%s\n", target, path.c_str()); };
    Status s = extract(image.fs(), *tree, fd.get(), options);
    std::fflush(stdout);
    if (!s.ok()) return fail(s.error().wrap("Cannot extract the image"));
    return 0;
  }

  AppPlace place_at(const AppImageFile& file, const std::filesystem::path& appdir) const {
    return AppPlace{appdir, file.path, argv0, working_dir()};
  }

  int finish(Result<int> status) const { return status.ok() ? *status : fail(status.error()); }

  int extract_and_run(const AppImageFile& file, const SquashfsImage& image, const std::vector<std::string>& args,
                      SignalInbox& inbox) const {
    Result<TreeEntry> tree = read_tree(image.fs(), image.root());
    if (!tree.ok()) return fail(tree.error());
    Result<PrivatePlace> place = PrivatePlace::create(temp_root(), PlaceKind::kExtraction);
    if (!place.ok()) return fail(place.error().wrap("Cannot make a directory to extract the image into"));
    ExtractOptions options;
    options.umask = umask;
    options.stop_requested = [&] { return inbox.stop_requested(); };
    Status s = extract(image.fs(), *tree, place->fd(), options);
    if (!s.ok()) {
      // A stop request ends with the shell's status for that signal, SIGTERM (15) giving 143, and
      // prints nothing. On either return place is destroyed, which removes what was extracted so
      // far.
      if (inbox.stop_signal()) return 128 + *inbox.stop_signal();
      return fail(s.error().wrap("Cannot extract the image"));
    }
    return finish(run_app(place_at(file, place->path()), args, inbox));
  }

  // The mount, or why there is none.
  struct Mounted {
    // Members are destroyed in reverse order, so mount goes before place. The other way round,
    // place's rmdir would fail because something is still mounted on the directory.
    PrivatePlace place;
    FuseMount mount;
  };
  Result<Mounted> mount(const SquashfsImage& image) const {
    // Asked first, so that no directory is made when FUSE cannot be used; an empty string means
    // that it can.
    if (std::string why = fuse_unavailable_reason(); !why.empty()) return Error(why);
    Result<PrivatePlace> place = PrivatePlace::create(temp_root(), PlaceKind::kMountPoint);
    if (!place.ok()) return place.error().wrap("Cannot make a mount point");
    Result<FuseMount> mounted = FuseMount::mount(image, place->path());
    if (!mounted.ok()) return mounted.error();
    return Mounted{std::move(*place), std::move(*mounted)};
  }

  int run(const AppImageFile& file, const SquashfsImage& image, const std::vector<std::string>& args) const {
    // One inbox serves the mounted run and the fallback alike. Being declared first, it is
    // destroyed last, after the mount and its directory are gone.
    SignalInbox inbox;
    const char* extract_and_run_set = std::getenv("APPIMAGE_EXTRACT_AND_RUN");
    // Only the exact value "1" asks for extraction; "0", "true" or an empty value still try the
    // mount first.
    if (extract_and_run_set != nullptr && std::string(extract_and_run_set) == "1")
      return extract_and_run(file, image, args, inbox);
    Result<Mounted> mounted = mount(image);
    // The mount point that mount() may have made is removed by now, so the extraction starts
    // afresh with a directory of its own kind.
    if (!mounted.ok()) {
      std::fprintf(stderr, "%s: %s; running from a temporary extraction instead\n", name.c_str(),
                   mounted.error().full_with_path().c_str());
      return extract_and_run(file, image, args, inbox);
    }
    return finish(run_app(place_at(file, mounted->place.path()), args, inbox));
  }

  int mount_and_wait(const SquashfsImage& image) const {
    SignalInbox inbox;
    Result<Mounted> mounted = mount(image);
    if (!mounted.ok()) return fail(mounted.error());
    std::printf("%s\n", mounted->place.path().c_str());
    std::fflush(stdout);
    struct pollfd fds[2] = {{inbox.fd(), POLLIN, 0}, {mounted->mount.ended_fd(), POLLIN, 0}};
    // fds[1].revents starts at 0 and becomes non-zero once poll reports the mount's end, so the
    // loop stops for a signal as well as for a mount that ended from elsewhere. An interrupted
    // poll goes round again and tests both.
    while (!inbox.stop_requested() && fds[1].revents == 0) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return fail(Error::from_errno(errno));
    }
    return 0;
  }
};

int main_with(const std::vector<std::string>& argv) {
  Runtime runtime;
  runtime.argv0 = argv.empty() ? "" : argv.front();
  // umask(2) can be read only by setting it, so the old mask is put back at once. Extraction gets
  // the value through its options.
  runtime.umask = ::umask(0);
  ::umask(runtime.umask);
  // With SIGPIPE ignored, a write to a closed pipe returns an error instead of killing the
  // process, which would skip the destructors that remove the directories.
  std::signal(SIGPIPE, SIG_IGN);

  // A failed open is not reported yet: --appimage-help, --appimage-version and a bad command line
  // are answered without the file, and the fallback name then heads the messages.
  Result<AppImageFile> file = open_running_appimage();
  runtime.name = file.ok() ? file->path.filename().string() : "kestrova-appimage-runtime";
  Result<Request> request = parse_request({argv.begin() + (argv.empty() ? 0 : 1), argv.end()});
  if (!request.ok()) {
    std::fprintf(stderr, "%s: %s\n", runtime.name.c_str(), request.error().message().c_str());
    return kBadUse;
  }
  switch (request->mode) {
    case Mode::kHelp:
      std::fputs(help_text(runtime.name).c_str(), stdout);
      return 0;
    case Mode::kVersion:
      std::printf("kestrova-appimage-runtime %s\n", KESTROVA_RUNTIME_VERSION);
      return 0;
    default:
      break;
  }
  if (!file.ok()) return runtime.fail(file.error());
  if (request->mode == Mode::kOffset) {
    std::printf("%llu\n", static_cast<unsigned long long>(file->offset));
    return 0;
  }
  Result<SquashfsImage> image = SquashfsImage::open(*file);
  if (!image.ok()) return runtime.fail(image.error());
  switch (request->mode) {
    case Mode::kExtract:
      return runtime.extract_here(*image, request->pattern);
    case Mode::kMount:
      return runtime.mount_and_wait(*image);
    // kHelp, kVersion and kOffset have returned above, so only kRun gets here.
    default:
      return runtime.run(*file, *image, request->app_args);
  }
}

}  // namespace
}  // namespace kestrova::appimage

int main(int argc, char** argv) {
  return kestrova::appimage::main_with(std::vector<std::string>(argv, argv + argc));
}
