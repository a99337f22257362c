// The safe-place rule on real trees: owners set with chown (root only), modes
// with chmod, links with symlink.
#include "platform/safe_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The user the rule is asked for, and someone else.
constexpr uid_t kUser = 65534;
constexpr uid_t kOther = 65533;

enum class Owner { kRoot, kUser, kOther };

// One entry of a tree, made in order: a directory, a file, or a link to `to`.
struct Node {
  std::string path;
  char kind;  // 'd', 'f' or 'l'
  Owner owner = Owner::kRoot;
  mode_t mode = 0755;
  std::string to = {};
};

uid_t uid_of(Owner owner) { return owner == Owner::kRoot ? 0 : owner == Owner::kUser ? kUser : kOther; }

class SafePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to give files to other users";
    }
  }

  // The tree's root stands for /tmp: root's, sticky, writable by all.
  void make(const std::vector<Node>& nodes) {
    ASSERT_EQ(::chmod(root().c_str(), 01777), 0);
    for (const Node& node : nodes) {
      const fs::path at = root() / node.path;
      if (node.kind == 'd') fs::create_directory(at);
      if (node.kind == 'f') std::ofstream(at) << "code";
      if (node.kind == 'l') fs::create_symlink(node.to, at);
      ASSERT_EQ(::lchown(at.c_str(), uid_of(node.owner), 0), 0) << at;
      if (node.kind != 'l') {
        ASSERT_EQ(::chmod(at.c_str(), node.mode), 0) << at;
      }
    }
  }
  fs::path root() const { return dir_.path(); }
  // The refusal's reason with the tree's root written as "R".
  std::string reason_of(const PathRefusal& refusal) const {
    std::string reason = refusal.reason;
    const std::string prefix = root().string();
    for (size_t at; (at = reason.find(prefix)) != std::string::npos;) {
      reason.replace(at, prefix.size(), "R");
    }
    return reason;
  }

  testing::TempDirectory dir_;
};

constexpr Owner kRoot = Owner::kRoot, kMine = Owner::kUser, kTheirs = Owner::kOther;

TEST_F(SafePathTest, FileRuleTable) {
  struct Case {
    const char* name;
    std::vector<Node> tree;
    const char* target;
    const char* refused;  // the reason, or nullptr when the file is opened
  };
  const std::vector<Case> cases = {
      {"package: root's all the way", {{"usr", 'd'}, {"usr/m.so", 'f', kRoot, 0644}}, "usr/m.so", nullptr},
      {"prefix of the user's own",
       {{"home", 'd'}, {"home/u", 'd', kMine, 0700}, {"home/u/m.so", 'f', kMine, 0755}}, "home/u/m.so", nullptr},
      {"AppImage mount: the user's folder in a sticky one, root's files",
       {{".mount_x", 'd', kMine, 0700}, {".mount_x/lib", 'd'}, {".mount_x/lib/m.so", 'f'}},
       ".mount_x/lib/m.so", nullptr},
      {"a folder another user made in the sticky one",
       {{"x", 'd', kTheirs}, {"x/m.so", 'f', kMine}}, "x/m.so", "R/x belongs to another user"},
      {"a folder the group may write", {{"x", 'd', kMine, 0775}, {"x/m.so", 'f'}}, "x/m.so",
       "R/x is writable by other users"},
      {"a folder anyone may write", {{"x", 'd', kRoot, 0777}, {"x/y", 'd'}, {"x/y/m.so", 'f'}}, "x/y/m.so",
       "R/x is writable by other users"},
      {"a sticky folder holding the file", {{"x", 'd', kRoot, 01777}, {"x/m.so", 'f', kMine}}, "x/m.so",
       "R/x is writable by other users"},
      {"the file is another user's", {{"x", 'd'}, {"x/m.so", 'f', kTheirs, 0755}}, "x/m.so",
       "R/x/m.so belongs to another user"},
      {"the group may write the file", {{"x", 'd'}, {"x/m.so", 'f', kMine, 0664}}, "x/m.so",
       "R/x/m.so is writable by other users"},
      {"not a regular file", {{"x", 'd'}, {"x/m.so", 'd'}}, "x/m.so", "R/x/m.so is not a regular file"},
      {"a link to a safe file", {{"x", 'd'}, {"x/real.so", 'f'}, {"x/m.so", 'l', kMine, 0, "real.so"}},
       "x/m.so", nullptr},
      {"a linked folder on the way",
       {{"x", 'd'}, {"x/lib", 'd'}, {"x/lib/m.so", 'f'}, {"y", 'd', kMine}, {"y/lib", 'l', kRoot, 0, "../x/lib"}},
       "y/lib/m.so", nullptr},
      {"another user's link in the sticky folder", {{"x", 'd'}, {"x/m.so", 'f'}, {"y", 'l', kTheirs, 0, "x"}},
       "y/m.so", "R/y belongs to another user"},
      {"a safe link into an unsafe place",
       {{"open", 'd', kRoot, 0777}, {"open/m.so", 'f'}, {"x", 'd'}, {"x/m.so", 'l', kRoot, 0, "../open/m.so"}},
       "x/m.so", "R/open is writable by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    fs::create_directory(root());
    make(c.tree);
    Result<UniqueFd, PathRefusal> opened = open_trusted_file(root() / c.target, kUser);
    if (c.refused == nullptr) {
      ASSERT_TRUE(opened.ok()) << opened.error().reason;
      // Opened for reading, and closed on exec.
      char byte = 0;
      EXPECT_EQ(::read(opened->get(), &byte, 1), 1);
      EXPECT_EQ(byte, 'c');
      EXPECT_EQ(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(reason_of(opened.error()), c.refused);
      EXPECT_FALSE(opened.error().missing);
    }
  }
}

TEST_F(SafePathTest, MissingEntriesAreToldApart) {
  make({{"x", 'd'}});
  for (const char* target : {"x/m.so", "y/m.so"}) {
    Result<UniqueFd, PathRefusal> opened = open_trusted_file(root() / target, kUser);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().missing) << opened.error().reason;
  }
  // Refused before the missing part is reached: not "missing".
  make({{"open", 'd', kRoot, 0777}});
  Result<UniqueFd, PathRefusal> opened = open_trusted_file(root() / "open/m.so", kUser);
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().missing);
  EXPECT_EQ(reason_of(opened.error()), "R/open is writable by other users");
}

TEST_F(SafePathTest, FolderHoldingOnlyOneFile) {
  struct Case {
    const char* name;
    std::vector<Node> tree;
    const char* refused;
  };
  const std::vector<Case> cases = {
      {"only the bridge", {{"ext", 'd', kMine}, {"ext/b.so", 'f', kMine}}, nullptr},
      {"another library beside it", {{"ext", 'd'}, {"ext/b.so", 'f'}, {"ext/x.so", 'f'}},
       "R/ext holds another file: x.so"},
      {"anything else beside it", {{"ext", 'd'}, {"ext/b.so", 'f'}, {"ext/notes", 'd'}},
       "R/ext holds another file: notes"},
      {"the folder anyone may write, sticky", {{"ext", 'd', kRoot, 01777}, {"ext/b.so", 'f'}},
       "R/ext is writable by other users"},
      {"the bridge another user's", {{"ext", 'd'}, {"ext/b.so", 'f', kTheirs}}, "R/ext/b.so belongs to another user"},
      {"the bridge a link", {{"ext", 'd'}, {"b.so", 'f'}, {"ext/b.so", 'l', kRoot, 0, "../b.so"}},
       "R/ext/b.so is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    fs::create_directory(root());
    make(c.tree);
    Result<fs::path, PathRefusal> dir = trusted_dir_holding_only(root() / "ext", "b.so", kUser);
    if (c.refused == nullptr) {
      ASSERT_TRUE(dir.ok()) << dir.error().reason;
      EXPECT_EQ(*dir, root() / "ext");
    } else {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(reason_of(dir.error()), c.refused);
    }
  }
  // Reached through a link, the folder's own path comes back; without the
  // bridge it is missing.
  fs::remove_all(root());
  fs::create_directory(root());
  make({{"real", 'd'}, {"real/b.so", 'f'}, {"ext", 'l', kRoot, 0, "real"}, {"empty", 'd'}});
  Result<fs::path, PathRefusal> dir = trusted_dir_holding_only(root() / "ext", "b.so", kUser);
  ASSERT_TRUE(dir.ok()) << dir.error().reason;
  EXPECT_EQ(*dir, root() / "real");
  Result<fs::path, PathRefusal> empty = trusted_dir_holding_only(root() / "empty", "b.so", kUser);
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().missing);
}

}  // namespace
}  // namespace kestrova
