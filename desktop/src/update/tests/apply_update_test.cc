// Installing an update with real files: the twelve steps, their messages, and
// that a failure leaves the target as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/crypto.h"
#include "platform/json.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"
#include "update/apply_update.h"
#include "update/tests/test_key.h"
#include "update/tests/update_layout.h"
#include "update/update_dirs.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::ScopedUmask;
using testing::kNew;
using testing::kOld;
using testing::write_file;
using testing::mode_of;
using testing::test_key;

// The manifest URLs and the origin handed to apply_update both come from this value, so a release
// is trusted by default and a case has to change the URL to be refused for it.
constexpr std::string_view kOrigin = "https://primary.kestrova.test";

// The tests start from a layout that would install, change something in it, run apply() and then
// look at the files on disk. The modes differ on purpose: 0750 on the old target, 0600 on the
// candidate and 0755 on an installed file, so a mode found afterwards tells where it came from.
class ApplyUpdateTest : public testing::UpdateLayoutTest {
 public:
  // lay_out has to run first, because the lines after it work in dir_. The directory name must
  // begin with kUpdateDirPrefix, or apply_update refuses it with "Invalid target".
  void SetUp() override {
    lay_out(fs::perms(0750), std::string(kUpdateDirPrefix) + "Ab12Cd");
    // With 0600 here, the 0755 expected after an install can't be a mode the candidate merely
    // brought along.
    fs::permissions(dir_ / "candidate", fs::perms(0600));
    write_release(release());
  }

  // Digest and size are computed from `file`, so the record matches a candidate holding those same
  // bytes; the default fits kNew. The default version must be above the one apply_update takes as
  // installed, which no argument here sets: 0.4.0 is already refused as a downgrade.
  Json release(const std::string& version = "0.5.0", const std::string& file = kNew) const {
    return {{"version", version},
            {"min_supported", "0.3.0"},
            {"notes", "Notes"},
            {"artifacts",
             {{"linux-x86_64",
               {{"url", std::string(kOrigin) + "/static/releases/Kestrova-0.5.0.AppImage"},
                {"sha256", sha256_hex(file)},
                {"size", file.size()}}}}}};
  }

  // A candidate of these bytes with a release signed for exactly them.
  void offer(const std::string& file) {
    write_file(dir_ / "candidate", file);
    // Signing for the new bytes carries the run past the digest check to the AppImage check. The
    // digest comes first: the case that alters byte 3, inside the ELF magic, expects "Update hash
    // mismatch" and not "Update is not an AppImage".
    write_release(release("0.5.0", file));
  }
  // kNew with byte `at` set to `value`, offered as signed.
  void offer_new_with(std::size_t at, char value) {
    std::string bytes = kNew;
    // Offsets follow the ELF header: 0 to 3 hold the magic, 4 the word size, 5 the byte order, 8
    // to 10 the AppImage mark, and 16 and 18 the low bytes of e_type and e_machine. Setting byte 4
    // to 1, for example, turns the 64-bit file into a 32-bit one.
    bytes[at] = value;
    offer(bytes);
  }

  // Signs with the private half of the key whose public half apply() passes, so any record written
  // here gets past the signature check and a case can reach the later checks with odd contents.
  // Changing the file afterwards, as edit_release does, is what breaks the signature.
  void write_release(const Json& record) {
    write_file(dir_ / "release.json", *signer::sign_release(test_key().private_pem, record.dump()));
  }

  // Leaves out the optional fifth argument, the rename function, which the last test passes to
  // step in right after the swap.
  Status apply(const fs::path& dir, const fs::path& target) {
    return apply_update(dir, target, kOrigin, test_key().public_text);
  }

  // Looks at the fixture's own target_, even when a case handed apply() another path. The missing
  // backup shows that the run failed before it kept a copy, so this can't be used after a case
  // that puts a previous.AppImage there itself.
  void expect_untouched(const std::string& label) {
    EXPECT_EQ(testing::file_text(target_), kOld) << label;
    EXPECT_EQ(mode_of(target_), 0750u) << label;
    EXPECT_FALSE(fs::exists(dir_ / "previous.AppImage")) << label;
  }

};

TEST_F(ApplyUpdateTest, InstallsKeepingTheOldFileAndItsMode) {
  // A stale backup that is a symbolic link is replaced, never written through.
  fs::path outside = root_.path() / "outside";
  // The backup must take the place of the link itself. Opening previous.AppImage for writing would
  // follow the link and overwrite this file, which the check on "keep me" below would catch.
  write_file(outside, "keep me");
  fs::create_symlink(outside, dir_ / "previous.AppImage");
  const std::string manifest = testing::file_text(dir_ / "release.json");
  {
    // A umask of 077 would cut a requested 0755 down to 0700, and 0750 to 0700 as well. The modes
    // expected below therefore hold only if they are set explicitly after the files are created.
    ScopedUmask mask(077);
    Status s = apply(dir_, target_);
    ASSERT_TRUE(s.ok()) << s.error().full_with_path();
  }
  EXPECT_EQ(testing::file_text(target_), kNew);
  EXPECT_EQ(mode_of(target_), 0755u);
  // Checked apart from the contents, because reading through a link would show the bytes of the
  // file it points to.
  EXPECT_FALSE(fs::is_symlink(dir_ / "previous.AppImage"));
  EXPECT_EQ(testing::file_text(dir_ / "previous.AppImage"), kOld);
  EXPECT_EQ(mode_of(dir_ / "previous.AppImage"), 0750u);
  EXPECT_EQ(testing::file_text(outside), "keep me");
  EXPECT_FALSE(fs::exists(dir_ / "candidate"));
  // The manifest has to survive the install byte for byte; the candidate is the one file of the
  // update that is used up.
  EXPECT_EQ(testing::file_text(dir_ / "release.json"), manifest);
  // Only those two files remain: no temporary copy is left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);

  // Again on the same directory: the candidate is gone.
  Status again = apply(dir_, target_);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "No such file or directory");
  // A second run without a candidate must fail without rolling the finished install back.
  EXPECT_EQ(testing::file_text(target_), kNew);
}

// The kept copy carries the permission bits and nothing more: setuid, setgid
// and sticky bits of the replaced file never reach it.
TEST_F(ApplyUpdateTest, TheKeptCopyNeverCarriesSpecialBits) {
  // 07751 is setuid, setgid and sticky (07000) on top of 0751. Masked with 0777 it leaves the 0751
  // expected of the backup, which also differs from the layout's 0750.
  fs::permissions(target_, fs::perms(07751));
  // Without this check, a file system that ignores the special bits would let the test pass
  // without proving anything.
  ASSERT_EQ(mode_of(target_), 07751u) << "this file system drops special bits";
  Status s = apply(dir_, target_);
  ASSERT_TRUE(s.ok()) << s.error().full_with_path();
  EXPECT_EQ(testing::file_text(dir_ / "previous.AppImage"), kOld);
  EXPECT_EQ(mode_of(dir_ / "previous.AppImage"), 0751u);
  // The new file gets the fixed mode 0755 and takes nothing over from the file it replaces.
  EXPECT_EQ(mode_of(target_), 0755u);
}

// Both arguments reach apply_update through links in "bin". The directory link is called "update",
// without the required prefix, so the run succeeds only if the name is checked after the link is
// resolved.
TEST_F(ApplyUpdateTest, ResolvesSymbolicLinksBeforeComparingDirectories) {
  // A link elsewhere to the real target: the real file's directory counts.
  fs::path elsewhere = root_.path() / "bin";
  fs::create_directory(elsewhere);
  fs::create_symlink(target_, elsewhere / "kestrova");
  fs::path dir_link = elsewhere / "update";
  fs::create_directory_symlink(dir_, dir_link);
  Status s = apply(dir_link, elsewhere / "kestrova");
  ASSERT_TRUE(s.ok()) << s.error().full_with_path();
  // The swap has to rename onto the resolved file. A rename onto the link's own path would replace
  // the link with a regular file and leave the real target old.
  EXPECT_TRUE(fs::is_symlink(elsewhere / "kestrova"));
  EXPECT_EQ(testing::file_text(target_), kNew);
  EXPECT_EQ(mode_of(target_), 0755u);
}

TEST_F(ApplyUpdateTest, EveryFailureLeavesTheTargetAsItWas) {
  struct Case {
    std::string name;
    // `dir` and `target` are passed by reference so that a case can point the run at other paths;
    // the fixture's own paths stay available for the checks.
    std::function<void(ApplyUpdateTest&, fs::path& dir, fs::path& target)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"edited release.json",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.edit_release("Notes", "Notez"); },
       "signature error"},
      {"release.json not JSON",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { write_file(t.dir_ / "release.json", "{"); },
       "invalid JSON"},
      {"no release.json",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { fs::remove(t.dir_ / "release.json"); },
       "No such file or directory"},
      {"same version",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.write_release(t.release("0.4.0")); },
       "Refusing downgrade"},
      {"lower version",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.write_release(t.release("0.3.9.9")); },
       "Refusing downgrade"},
      {"backup-origin artifact",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) {
         // The record is changed first and signed afterwards, so the signature holds and the
         // refusal comes from the origin of the URL.
         Json r = t.release();
         r["artifacts"]["linux-x86_64"]["url"] =
             "https://backup.kestrova.test/static/releases/Kestrova-0.5.0.AppImage";
         t.write_release(r);
       },
       "Untrusted download"},
      {"no build for this platform",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) {
         Json r = t.release();
         // The same artifact, with its valid URL, digest and size, is filed under another
         // platform's name. Nothing but the lookup of linux-x86_64 can then refuse it.
         r["artifacts"] = {{"linux-aarch64", r["artifacts"]["linux-x86_64"]}};
         t.write_release(r);
       },
       "No build for this platform"},
      {"size out of range",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) {
         Json r = t.release();
         // A zero size is refused as a property of the manifest. If it were first compared with
         // the candidate, the message would be "Update hash mismatch".
         r["artifacts"]["linux-x86_64"]["size"] = 0;
         t.write_release(r);
       },
       "Invalid artifact"},
      {"flipped byte in candidate",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.flip_candidate_byte(3, 0x01); },
       "Update hash mismatch"},
      {"candidate one byte longer",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { write_file(t.dir_ / "candidate", kNew + "x"); },
       "Update hash mismatch"},
      {"no candidate",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { fs::remove(t.dir_ / "candidate"); },
       "No such file or directory"},
      {"candidate is a link to the right bytes",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.link_candidate(); },
       "Too many levels of symbolic links"},
      // Signed and of the right digest, but not an AppImage this computer runs.
      {"candidate is a script",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.offer("#!/bin/sh\necho new app, version 0.5.0\n"); },
       "Update is not an AppImage"},
      {"candidate shorter than an ELF header",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.offer(kNew.substr(0, 19)); },
       "Update is not an AppImage"},
      {"candidate without the ELF magic",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.offer_new_with(1, 'e'); },
       "Update is not an AppImage"},
      {"candidate a 32-bit ELF",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.offer_new_with(4, 1); },
       "Update is not an AppImage"},
      {"candidate a big-endian ELF",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.offer_new_with(5, 2); },
       "Update is not an AppImage"},
      {"candidate a plain ELF without the AppImage mark",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.offer_new_with(8, 0); },
       "Update is not an AppImage"},
      {"candidate a type-1 AppImage",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.offer_new_with(10, 1); },
       "Update is not an AppImage"},
      {"candidate an object file, not an executable",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.offer_new_with(16, 1); },
       "Update is not an AppImage"},
      {"candidate an AppImage for AArch64",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) { t.offer_new_with(18, static_cast<char>(0xb7)); },
       "Update is not an AppImage"},
      {"candidate is a fifo",
       [](ApplyUpdateTest& t, fs::path&, fs::path&) {
         fs::remove(t.dir_ / "candidate");
         // No process writes to this fifo, so an ordinary blocking open for reading would hang the
         // test. The run has to come back with an error.
         ASSERT_EQ(::mkfifo((t.dir_ / "candidate").c_str(), 0600), 0);
       },
       "Update hash mismatch"},
      {"directory without the prefix",
       [](ApplyUpdateTest& t, fs::path& dir, fs::path&) {
         // The directory is renamed with its valid contents, which leaves its name as the one
         // reason to refuse. Assigning `dir` sends apply() to the new path.
         dir = t.apps_ / "kestrova-desk-update-Ab12Cd";
         fs::rename(t.dir_, dir);
       },
       "Invalid target"},
      {"directory name not UTF-8",
       [](ApplyUpdateTest& t, fs::path& dir, fs::path&) {
         // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, while the prefix before them is
         // right, so this isolates the check on the encoding.
         dir = t.apps_ / (std::string(kUpdateDirPrefix) + "\xff\xfe");
         fs::rename(t.dir_, dir);
       },
       "Invalid target"},
      {"directory one level down",
       [](ApplyUpdateTest& t, fs::path& dir, fs::path&) {
         fs::create_directory(t.apps_ / "sub");
         // The name keeps its prefix, but the parent is now "sub" while the target stays in apps_.
         // The two must share one directory.
         dir = t.apps_ / "sub" / t.dir_.filename();
         fs::rename(t.dir_, dir);
       },
       "Invalid target"},
      {"target in another directory",
       [](ApplyUpdateTest& t, fs::path&, fs::path& target) { t.put_target_elsewhere(target); },
       "Invalid target"},
      {"symlinked target pointing elsewhere",
       [](ApplyUpdateTest& t, fs::path&, fs::path& target) { t.link_target_elsewhere(target); },
       "Invalid target"},
      {"no update directory",
       [](ApplyUpdateTest& t, fs::path& dir, fs::path&) { dir = t.apps_ / (std::string(kUpdateDirPrefix) + "gone"); },
       "No such file or directory"},
      {"no target",
       [](ApplyUpdateTest& t, fs::path&, fs::path& target) { target = t.apps_ / "Gone.AppImage"; },
       "No such file or directory"},
      {"target is a directory",
       [](ApplyUpdateTest& t, fs::path&, fs::path& target) { t.target_a_directory(target); },
       "Is a directory"},
      {"target is a fifo",
       [](ApplyUpdateTest& t, fs::path&, fs::path& target) { t.target_a_fifo(target); },
       "Invalid argument"},
  };
  for (const auto& c : cases) {
    // Cases rename, delete and overwrite files, so each one needs a newly made layout.
    lay_out_again();
    fs::path dir = dir_, target = target_;
    c.arrange(*this, dir, target);
    Status s = apply(dir, target);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().message(), c.message) << c.name;
    expect_untouched(c.name);
    // Fifos and directories are skipped here, since reading a fifo that has no writer would block.
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(testing::file_text(target), kOld) << c.name;
    }
    // Nothing but what the directory held before: no copy is left over.
    if (fs::is_directory(dir)) {
      // Copies in progress have names starting with ".tmp"; a failed run must remove its own.
      for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << c.name << entry.path();
    }
  }
}

// What a run ended by a kill can leave, and what the next run makes of it:
// it finishes the install or refuses, and the old version is never lost.
TEST_F(ApplyUpdateTest, ARunAfterAnInterruptedOneFinishesWithoutLosingTheOldFile) {
  // A valid AppImage that differs from kOld, so the refusal is about which version is kept and not
  // about its format.
  const std::string other_old = testing::appimage_bytes("another old app, version 0.3.0");
  struct Case {
    std::string name;
    std::function<void(ApplyUpdateTest&)> arrange;
    std::string message;   // "" for success
    std::string target;    // the target's bytes afterwards
    std::string previous;  // "previous.AppImage" afterwards
  };
  const Case cases[] = {
      {"copies left by a killed run",
       [](ApplyUpdateTest& t) {
         // One leftover is cut off after 10 bytes and the other is complete. The next run must use
         // neither and clear both away, as the ".tmp" check at the end demands.
         write_file(t.dir_ / ".tmpAbC123", kNew.substr(0, 10));
         write_file(t.dir_ / ".tmpXyZ789", kOld);
       },
       "", kNew, kOld},
      {"ended before the swap, the old file kept",
       [](ApplyUpdateTest& t) {
         write_file(t.dir_ / "previous.AppImage", kOld);
         // The bytes are already right but the mode is not. The backup must still end up with the
         // target's 0750, so a kept file can't simply be left as found.
         fs::permissions(t.dir_ / "previous.AppImage", fs::perms(0600));
       },
       "", kNew, kOld},
      {"ended after the swap, before removing the candidate",
       [](ApplyUpdateTest& t) {
         write_file(t.dir_ / "previous.AppImage", kOld);
         fs::permissions(t.dir_ / "previous.AppImage", fs::perms(0750));
         // Target and candidate now hold the same new bytes. Backing up the current target again
         // would overwrite the last copy of kOld, so the run must recognise the finished swap and
         // just tidy up.
         write_file(t.target_, kNew);
         fs::permissions(t.target_, fs::perms(0755));
       },
       "", kNew, kOld},
      {"another version kept",
       [&](ApplyUpdateTest& t) { write_file(t.dir_ / "previous.AppImage", other_old); },
       "Another version is kept as previous.AppImage", kOld, other_old},
      {"another version of the same length kept",
       [](ApplyUpdateTest& t) {
         std::string same_length = kOld;
         // Flipping the lowest bit of the last byte keeps the length, so a comparison by size
         // alone would wrongly take this file for kOld.
         same_length.back() ^= 1;
         write_file(t.dir_ / "previous.AppImage", same_length);
       },
       "Another version is kept as previous.AppImage", kOld, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out_again();
    c.arrange(*this);
    // Taken before the run for the case whose `previous` is empty: its bytes are made inside
    // `arrange`, and the refusal must leave exactly those in place.
    const std::string kept_before = testing::file_text(dir_ / "previous.AppImage");
    Status s = apply(dir_, target_);
    if (c.message.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().full_with_path();
      EXPECT_EQ(mode_of(target_), 0755u);
      EXPECT_EQ(mode_of(dir_ / "previous.AppImage"), 0750u);
      EXPECT_FALSE(fs::exists(dir_ / "candidate"));
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message(), c.message);
      EXPECT_EQ(mode_of(target_), 0750u);
      // A refused run keeps the candidate, so the update can still be installed once the other
      // backup is out of the way.
      EXPECT_EQ(testing::file_text(dir_ / "candidate"), kNew);
    }
    EXPECT_EQ(testing::file_text(target_), c.target);
    EXPECT_EQ(testing::file_text(dir_ / "previous.AppImage"),
              c.previous.empty() ? kept_before : c.previous);
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
}

// After the swap, apply_update must look at the target again, and on a mismatch or an error put
// the old file back from the backup.
TEST_F(ApplyUpdateTest, AnInstalledFileThatIsNotTheVerifiedOneIsReplacedByThePreviousOne) {
  // What sits at the target right after the rename is changed, as a second
  // writer in that directory could: another file put in its place, or the
  // installed file itself altered.
  struct Case {
    std::string name;
    std::function<void(const fs::path& target)> meddle;
    std::string message;
  } cases[] = {
      {"another file with the right bytes",
       [](const fs::path& target) {
         // The bytes are right but the file is a different one, so a digest alone would accept it;
         // the check has to identify the file as well. It is made beside the target because rename
         // can't cross file systems.
         fs::path other = target.parent_path() / "other";
         write_file(other, kNew);
         fs::rename(other, target);
       },
       "Installed update failed verification"},
      {"the installed file grown by a byte",
       [](const fs::path& target) { std::ofstream(target, std::ios::binary | std::ios::app) << "x"; },
       "Installed update failed verification"},
      {"the target removed", [](const fs::path& target) { fs::remove(target); },
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out_again();
    // Does the real rename and then interferes, returning the rename's own result so that
    // apply_update goes on as after a success. Putting the old file back must not go through this
    // function, or the meddling would hit the restored file too and the check for kOld would fail.
    auto rename_then_meddle = [&](const fs::path& from, const fs::path& to) {
      int renamed = ::rename(from.c_str(), to.c_str());
      c.meddle(to);
      return renamed;
    };
    Status s = apply_update(dir_, target_, kOrigin, test_key().public_text, rename_then_meddle);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_EQ(testing::file_text(target_), kOld);
    EXPECT_EQ(mode_of(target_), 0750u);
    // Restoring must copy the backup or otherwise keep it, since previous.AppImage is still
    // expected with the old bytes.
    EXPECT_EQ(testing::file_text(dir_ / "previous.AppImage"), kOld);
  }
}

}  // namespace
}  // namespace kestrova
