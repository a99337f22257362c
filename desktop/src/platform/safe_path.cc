#include "platform/safe_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>

#include "platform/unique_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

PathRefusal refusal(const fs::path& path, const char* what) { return {false, path.string() + " " + what}; }

PathRefusal os_refusal(const fs::path& path, int err) {
  return {err == ENOENT, path.string() + ": " + std::strerror(err)};
}

bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The first two rules, for an entry just opened.
std::optional<PathRefusal> check_entry(const struct stat& st, const fs::path& path, uid_t user) {
  if (st.st_uid != 0 && st.st_uid != user) return refusal(path, "belongs to another user");
  if (S_ISDIR(st.st_mode) && others_may_write(st) && (st.st_mode & S_ISVTX) == 0)
    return refusal(path, "is writable by other users");
  return std::nullopt;
}

std::deque<std::string> components(const fs::path& path) {
  std::deque<std::string> out;
  for (const fs::path& part : path.relative_path()) out.push_back(part.string());
  return out;
}

// Where a walk ends: the last directory entered and the last entry, both
// checked; `last` is the directory itself when the path ends in one.
struct WalkEnd {
  UniqueFd dir;  // O_PATH
  fs::path dir_path;
  UniqueFd last;  // O_PATH
  fs::path last_path;
  struct stat last_stat {};
};

Result<UniqueFd, PathRefusal> open_path(int at, const char* name, const fs::path& shown, struct stat& st) {
  // As a directory first: that also mounts an automounted one (a home folder
  // on the network), which a bare O_PATH lookup would leave unmounted.
  UniqueFd fd(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | O_DIRECTORY));
  if (!fd && errno == ENOTDIR) fd.reset(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_refusal(shown, errno);
  if (::fstat(fd.get(), &st) != 0) return os_refusal(shown, errno);
  return fd;
}

Result<WalkEnd, PathRefusal> walk(const fs::path& path, uid_t user) {
  if (!path.is_absolute()) return PathRefusal{false, path.string() + " is not an absolute path"};
  WalkEnd end;
  std::deque<std::string> left = components(path);
  int links = 0;
  auto enter_root = [&]() -> std::optional<PathRefusal> {
    Result<UniqueFd, PathRefusal> root = open_path(AT_FDCWD, "/", "/", end.last_stat);
    if (!root) return root.error();
    if (auto bad = check_entry(end.last_stat, "/", user)) return bad;
    end.dir = std::move(*root);
    end.dir_path = "/";
    return std::nullopt;
  };
  if (auto bad = enter_root()) return *bad;
  end.last_path = "/";
  while (!left.empty()) {
    const std::string name = std::move(left.front());
    left.pop_front();
    if (name.empty() || name == ".") continue;
    // A directory's real parent: the walk only ever stands in real
    // directories, so this is the one it came through, checked already.
    const fs::path shown = name == ".." ? end.dir_path.parent_path() : end.dir_path / name;
    struct stat st {};
    Result<UniqueFd, PathRefusal> entry = open_path(end.dir.get(), name.c_str(), shown, st);
    if (!entry) return std::move(entry).error();
    if (auto bad = check_entry(st, shown, user)) return *bad;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return os_refusal(shown, ELOOP);
      char target[PATH_MAX];
      const ssize_t size = ::readlinkat(entry->get(), "", target, sizeof target);
      if (size < 0) return os_refusal(shown, errno);
      if (static_cast<size_t>(size) == sizeof target) return os_refusal(shown, ENAMETOOLONG);
      const fs::path to(std::string(target, static_cast<size_t>(size)));
      std::deque<std::string> more = components(to);
      left.insert(left.begin(), more.begin(), more.end());
      if (to.is_absolute()) {
        if (auto bad = enter_root()) return *bad;
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      end.dir = std::move(*entry);
      end.dir_path = shown;
      end.last_path = shown;
      end.last_stat = st;
      continue;
    }
    if (!left.empty()) return os_refusal(shown, ENOTDIR);
    end.last = std::move(*entry);
    end.last_path = shown;
    end.last_stat = st;
  }
  return end;
}

// The third rule: the folder that holds the target.
std::optional<PathRefusal> check_holder(int dir, const fs::path& path) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return os_refusal(path, errno);
  if (others_may_write(st)) return refusal(path, "is writable by other users");
  return std::nullopt;
}

Result<UniqueFd, PathRefusal> open_checked_file(int dir, const char* name, const fs::path& path,
                                                const struct stat& walked, uid_t user) {
  if (!S_ISREG(walked.st_mode)) return refusal(path, "is not a regular file");
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_refusal(path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_refusal(path, errno);
  // Only a writer of the holding folder could swap it meanwhile, and that
  // is root or the user; still, what is handed on is what was checked.
  if (st.st_dev != walked.st_dev || st.st_ino != walked.st_ino) return refusal(path, "changed while it was checked");
  if (auto bad = check_entry(st, path, user)) return *bad;
  if (others_may_write(st)) return refusal(path, "is writable by other users");
  return fd;
}

}  // namespace

Result<UniqueFd, PathRefusal> open_trusted_file(const fs::path& path, uid_t user) {
  Result<WalkEnd, PathRefusal> end = walk(path, user);
  if (!end) return std::move(end).error();
  if (!end->last) return refusal(end->last_path, "is not a regular file");
  if (auto bad = check_holder(end->dir.get(), end->dir_path)) return *bad;
  const std::string name = end->last_path.filename().string();
  return open_checked_file(end->dir.get(), name.c_str(), end->last_path, end->last_stat, user);
}

Result<fs::path, PathRefusal> trusted_dir_holding_only(const fs::path& dir, std::string_view only,
                                                       uid_t user) {
  Result<WalkEnd, PathRefusal> end = walk(dir, user);
  if (!end) return std::move(end).error();
  if (end->last) return os_refusal(end->last_path, ENOTDIR);
  if (auto bad = check_holder(end->dir.get(), end->dir_path)) return *bad;
  const fs::path file = end->dir_path / std::string(only);
  struct stat st {};
  if (::fstatat(end->dir.get(), file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_refusal(file, errno);
  UniqueFd listing(::openat(end->dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return os_refusal(end->dir_path, errno);
  UniqueDir stream(::fdopendir(listing.get()));
  if (!stream) return os_refusal(end->dir_path, errno);
  (void)listing.release();
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == only) continue;
    return PathRefusal{false, end->dir_path.string() + " holds another file: " + std::string(name)};
  }
  Result<UniqueFd, PathRefusal> opened =
      open_checked_file(end->dir.get(), file.filename().c_str(), file, st, user);
  if (!opened) return std::move(opened).error();
  // The walked path, its links resolved, for a reader that takes a path.
  return end->dir_path;
}

}  // namespace kestrova
