// A save that cannot complete gives false and leaves the previous
// settings.ini byte for byte as it was, with no temporary file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filtering/capture_settings.h"
#include "config/atomic_file.h"
#include "config/ini_file.h"
#include "config/settings_store.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// kOldSettings is in the same CRLF layout Save writes. Any change to the file therefore shows up
// in a byte-for-byte comparison.
const std::string kOldSettings =
    "[Talvik]\r\nsetting_packets_before_flush=25\r\nDeviceName=eth0\r\n\r\n";

// The names are sorted so the result does not depend on directory order. Any temporary file a
// failed save left behind appears as an extra name.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A small tmpfs of our own, unmounted on destruction. Mounting needs
// CAP_SYS_ADMIN: `error` says why it could not be had.
class ScratchMount {
 public:
  // If the mount fails, `error` holds the strerror text and `mounted_` stays false, so the tests
  // skip instead of failing.
  ScratchMount(const fs::path& where, const char* options) : where_(where) {
    fs::create_directories(where_);
    if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options) != 0) {
      error = std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  // MNT_DETACH unmounts even if something under the mount is still open. Each test builds its
  // TempDir before the mount, so the mount is destroyed first and the tmpfs is gone before the
  // directory is removed.
  ~ScratchMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  // The file system is remounted read-only in place: files written earlier can still be read, but
  // nothing new can be created.
  bool MakeReadOnly() {
    return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  bool mounted() const { return mounted_; }
  std::string error;

 private:
  fs::path where_;
  bool mounted_ = false;
};

// Loads in `dir` (so that the save goes there) and changes a field so the
// save would write something different from the old file.
CaptureSettings LoadIn(const fs::path& dir) {
  // The current directory is shared by the whole process, so it is restored right after the load,
  // before any test code runs on.
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  CaptureSettings settings;
  EXPECT_TRUE(LoadSettings(settings));
  fs::current_path(previous);
  // 25 is the value in kOldSettings. Changing it to 50 makes a successful save differ from the old
  // bytes, so an unchanged file shows the save wrote nothing.
  EXPECT_EQ(settings.setting_packets_before_flush, 25);
  settings.setting_packets_before_flush = 50;
  return settings;
}

TEST(SettingsSaveFailure, ReadOnlyFileSystem) {
  TempDir root;
  const fs::path dir = root / "ro";
  ScratchMount mount(dir, "size=1m");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error;
  WriteFileBytes(dir / "settings.ini", kOldSettings);
  CaptureSettings settings = LoadIn(dir);
  // The remount comes after the old file is written and the settings loaded; only the save is
  // meant to meet a read-only file system.
  ASSERT_TRUE(mount.MakeReadOnly()) << std::strerror(errno);

  EXPECT_FALSE(SaveSettings(settings));
  EXPECT_EQ(ReadFileBytes(dir / "settings.ini"), kOldSettings);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"settings.ini"});
}

TEST(SettingsSaveFailure, FileSystemFull) {
  TempDir root;
  const fs::path dir = root / "full";
  ScratchMount mount(dir, "size=64k");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error;
  WriteFileBytes(dir / "settings.ini", kOldSettings);
  CaptureSettings settings = LoadIn(dir);

  // Fill every free block.
  {
    // Blocks of 4096 octets are written and flushed one at a time, so the lack of space shows up
    // as a short write or a failed flush. The loop stops at the first of either.
    FILE* filler = std::fopen((dir / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  // The test relies on not one block being left; otherwise a small save might still fit.
  ASSERT_EQ(fs::space(dir).available, 0u);

  EXPECT_FALSE(SaveSettings(settings));
  EXPECT_EQ(ReadFileBytes(dir / "settings.ini"), kOldSettings);
  // The filler stays in place; the check is that the save added nothing beside it and left
  // settings.ini as it was.
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"filler", "settings.ini"}));

  // The direct error, in plain terms.
  EXPECT_EQ(ReplaceFileAtomically((dir / "settings.ini").string(), std::string(8192, 'y')),
            std::errc::no_space_on_device);
}

// A file-size limit makes the write fail without any privilege.
TEST(SettingsSaveFailure, WriteBeyondTheFileSizeLimit) {
  TempDir dir;
  WriteFileBytes(dir / "settings.ini", kOldSettings);
  CaptureSettings settings = LoadIn(dir.path());

  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 100;
  // Going past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with EFBIG instead, which reaches the caller as file_too_large.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = SaveSettings(settings);
  // 200 octets is over the 100-octet limit, so the direct call must fail at the write and report
  // the error itself.
  const std::error_code direct =
      ReplaceFileAtomically((dir / "settings.ini").string(), std::string(200, 'y'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and the handler are restored before the checks, so reading the file back runs
  // without the limit.
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(direct, std::errc::file_too_large);
  EXPECT_EQ(ReadFileBytes(dir / "settings.ini"), kOldSettings);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"settings.ini"});
}

// The save must not remove or overwrite the plain file that now holds the directory's name.
TEST(SettingsSaveFailure, DirectoryReplacedByAFile) {
  TempDir root;
  const fs::path dir = root / "was-a-directory";
  fs::create_directory(dir);
  WriteFileBytes(dir / "settings.ini", kOldSettings);
  CaptureSettings settings = LoadIn(dir);
  fs::remove_all(dir);
  WriteFileBytes(dir, "not a directory");

  EXPECT_FALSE(SaveSettings(settings));
  EXPECT_EQ(ReadFileBytes(dir), "not a directory");
}

// The save must not recreate the removed directory on its way to failing.
TEST(SettingsSaveFailure, DirectoryRemoved) {
  TempDir root;
  const fs::path dir = root / "gone";
  fs::create_directory(dir);
  WriteFileBytes(dir / "settings.ini", kOldSettings);
  CaptureSettings settings = LoadIn(dir);
  fs::remove_all(dir);

  EXPECT_FALSE(SaveSettings(settings));
  EXPECT_FALSE(fs::exists(dir));
}

// settings.ini is a directory with an entry in it, so replacing it by rename cannot succeed. The
// directory must survive, and no temporary file may remain beside it.
TEST(SettingsSaveFailure, RenameOntoADirectory) {
  TempDir dir;
  fs::create_directories(dir / "settings.ini" / "inside");
  CIniFile store((dir / "settings.ini").string());
  store.SetInt("Talvik", "x", 1);
  EXPECT_FALSE(store.Save());
  EXPECT_TRUE(fs::is_directory(dir / "settings.ini" / "inside"));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"settings.ini"});
}

TEST(SettingsSave, ReplacesTheFileAndLeavesNothingElse) {
  TempDir dir;
  WriteFileBytes(dir / "settings.ini", kOldSettings);
  ::chmod((dir / "settings.ini").c_str(), 0640);
  CaptureSettings settings = LoadIn(dir.path());
  ASSERT_TRUE(SaveSettings(settings));
  EXPECT_NE(ReadFileBytes(dir / "settings.ini").find("setting_packets_before_flush=50\r\n"),
            std::string::npos);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"settings.ini"});
  // Someone's choice of permissions survives the replacement.
  EXPECT_EQ(fs::status(dir / "settings.ini").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A save made as root (to capture) leaves a user's settings.ini theirs.
TEST(SettingsSave, KeepsTheOwner) {
  // The file is handed to another user and group first. A save by root that left root as the owner
  // would then fail the checks below.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  TempDir dir;
  WriteFileBytes(dir / "settings.ini", kOldSettings);
  ASSERT_EQ(::chown((dir / "settings.ini").c_str(), 65534, 65534), 0);
  CaptureSettings settings = LoadIn(dir.path());
  ASSERT_TRUE(SaveSettings(settings));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "settings.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

TEST(SettingsSave, KeepsASymbolicLink) {
  TempDir dir;
  fs::create_directory(dir / "shared");
  WriteFileBytes(dir / "shared" / "real.ini", kOldSettings);
  // The link target is relative and resolves from dir. A save that replaced the link with a
  // regular file would fail the is_symlink check, and a temporary file left in shared would show
  // up in Entries.
  fs::create_symlink("shared/real.ini", dir / "settings.ini");
  CaptureSettings settings = LoadIn(dir.path());
  ASSERT_TRUE(SaveSettings(settings));
  EXPECT_TRUE(fs::is_symlink(dir / "settings.ini"));
  EXPECT_NE(ReadFileBytes(dir / "shared" / "real.ini").find("setting_packets_before_flush=50"),
            std::string::npos);
  EXPECT_EQ(Entries(dir / "shared"), std::vector<std::string>{"real.ini"});
}

}  // namespace
}  // namespace talvik
