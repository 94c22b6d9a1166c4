// Volume and text file area folders are writable by the whole group: any
// member can put something else where a file of the tree goes. A symbolic
// link or a second name of another user's file, a pipe, a device node or a
// file of the member's own is never used by the library: every command that
// would open it is refused at once, and the file it leads to keeps every
// byte and its mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace {

namespace fs = std::filesystem;
using testsupport::status_text;

constexpr gid_t kGroup = 64500;    // the installation's group
constexpr uid_t kMember = 64503;   // a member of it
constexpr gid_t kPrivate = 64504;  // that member's group of its own

enum class Plant { kLink, kPipe, kDevice, kSecondName, kMembersFile };

constexpr struct {
  Plant plant;
  const char* what;
} kPlants[] = {
    {Plant::kLink, "a symbolic link to another user's file"},
    {Plant::kPipe, "a pipe"},
    {Plant::kDevice, "a device node"},
    {Plant::kSecondName, "a second name of another user's file"},
    {Plant::kMembersFile, "a file of the member's own"},
};

class PlantedFiles : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as other users and make device nodes";
    SysvolTreeTest::SetUp();
    sysvol_.data_file("PAY", {});
    sysvol_.library("DEMO", {.number = 1, .index_key = 8, .programs = {{.number = 5}}});
    area_ = sysvol_.tfa("DOCS", {{.name = "MEMO", .content = "memo"}});
    // The group's folders; another user's private folder beside them.
    for (const std::string& dir : {sysvol_.dir(), area_}) {
      ASSERT_EQ(::chown(dir.c_str(), 0, kGroup), 0);
      ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
    }
    private_ = sandbox_.path("private");
    fs::create_directory(private_);
    ASSERT_EQ(::chmod(private_.c_str(), 0700), 0);
    ASSERT_EQ(cif_opvol(0, "/SYSVOL"), 1) << status_text();
    vol_ = c_vol;
  }

  // Puts `plant` where `path` is (the file kept aside), leading to `target`.
  void plant(Plant kind, const std::string& path, const std::string& target) {
    ASSERT_EQ(::rename(path.c_str(), (path + ".kept").c_str()), 0) << path;
    switch (kind) {
      case Plant::kLink: ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); break;
      case Plant::kPipe: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
      case Plant::kDevice: ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); break;
      case Plant::kSecondName: ASSERT_EQ(::link(target.c_str(), path.c_str()), 0); break;
      case Plant::kMembersFile:
        fs::copy_file(target, path);
        ASSERT_EQ(::chown(path.c_str(), kMember, kPrivate), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        break;
    }
  }
  void restore(const std::string& path) {
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rename((path + ".kept").c_str(), path.c_str()), 0);
  }

  // Another user's private copy of `path`: its bytes, mode 0600.
  std::string private_copy(const std::string& path, const std::string& name) {
    const std::string copy = private_ + "/" + name;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    EXPECT_EQ(::chmod(copy.c_str(), 0600), 0);
    return copy;
  }

  // Runs `open` against each kind of file planted at `path`: refused, the
  // target unchanged byte for byte and mode for mode, and the real file
  // opened again once it is back.
  template <typename Open, typename Close>
  void expect_refused(const std::string& path, const std::string& target, Open open, Close close) {
    ASSERT_EQ(open(), 1) << "the real file: " << status_text();
    close();
    for (const auto& p : kPlants) {
      SCOPED_TRACE(p.what);
      const std::string before = testsupport::read_file(target);
      struct stat was {};
      ASSERT_EQ(::stat(target.c_str(), &was), 0);
      plant(p.plant, path, target);
      EXPECT_NE(open(), 1);
      EXPECT_EQ(c_status, -1);
      EXPECT_TRUE(c_errcode == ELOOP || c_errcode == EPERM) << status_text();
      close();
      EXPECT_EQ(testsupport::read_file(target), before);
      struct stat now {};
      ASSERT_EQ(::stat(target.c_str(), &now), 0);
      EXPECT_EQ(now.st_mode, was.st_mode);
      EXPECT_EQ(now.st_nlink, p.plant == Plant::kSecondName ? 2u : 1u);
      restore(path);
    }
    EXPECT_EQ(open(), 1) << "the real file again: " << status_text();
    close();
  }

  std::string area_;
  std::string private_;
  int vol_ = 0;
};

TEST_F(PlantedFiles, DataFilesAreNeverOpenedThroughWhatIsPlanted) {
  const std::string path = sysvol_.path("PAY", ".dat");
  const std::string copy = private_copy(path, "pay.dat");
  expect_refused(
      path, copy, [&] { return cif_opdata(5, vol_, "PAY"); }, [] { (void)cif_close(5); });
}

TEST_F(PlantedFiles, LibrariesAreNeverLoadedOrOpenedThroughWhatIsPlanted) {
  const std::string named = sysvol_.path("DEMO", ".lib");
  const std::string number = sysvol_.dir() + "/.1.lib";
  const std::string copy = private_copy(named, "demo.lib");
  sysvol_.library("OTHER", {.number = 2, .programs = {{.number = 5}}});
  std::array<char, 256> segment{};
  // The loader goes by the number (and keeps a library open until it loads
  // from another), the library commands by the name.
  expect_refused(
      number, copy, [&] { return cif_ldilseg(vol_, 1, 5, 0, segment.data()); },
      [&] { EXPECT_EQ(cif_ldilseg(vol_, 2, 5, 0, segment.data()), 1) << status_text(); });
  expect_refused(
      named, copy, [&] { return cif_doplib(6, vol_, "DEMO"); }, [] { (void)cif_close(6); });
}

TEST_F(PlantedFiles, AnAreasIndexIsNeverOpenedThroughWhatIsPlanted) {
  // A file shorter than the index's header would have it written.
  const std::string target = private_ + "/short";
  ASSERT_TRUE(testsupport::write_file(target, "8 bytes."));
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string index = area_ + "/.tfa.dir";
  for (const auto& p : kPlants) {
    SCOPED_TRACE(p.what);
    plant(p.plant, index, target);
    EXPECT_NE(cif_opentfa(vol_, "DOCS"), 1);
    EXPECT_EQ(testsupport::read_file(target), "8 bytes.");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    restore(index);
  }
  ASSERT_EQ(cif_opentfa(vol_, "DOCS"), 1) << status_text();
  char buffer[16] = {};
  const std::uint8_t fixed[] = {0xFF};
  ASSERT_EQ(cif_openchan(0, 1, c_tfa, "MEMO", 0, nullptr), 1) << status_text();
  EXPECT_EQ(cif_readchan(1, 4, fixed, buffer), 1) << status_text();
  EXPECT_EQ(std::string(buffer, 4), "memo");
  EXPECT_EQ(cif_closchan(1), 1);
}

TEST_F(PlantedFiles, DocumentsAreNeverOpenedThroughWhatIsPlanted) {
  ASSERT_EQ(cif_opentfa(vol_, "DOCS"), 1) << status_text();
  const int tfa = c_tfa;
  const std::string document = area_ + "/memo";
  const std::string copy = private_copy(document, "memo");
  for (const auto& p : kPlants) {
    SCOPED_TRACE(p.what);
    plant(p.plant, document, copy);
    for (const int write : {0, 1}) {
      EXPECT_EQ(cif_openchan(write, 1, tfa, "MEMO", 0, nullptr), 0) << write;
      EXPECT_EQ(c_status, 3) << write;
      (void)cif_closchan(1);
    }
    EXPECT_EQ(testsupport::read_file(copy), "memo");
    restore(document);
  }
}

// A member may make the opener record of a pid before a process of that
// pid logs on. The logon never uses it, and says once in the error log that
// it keeps no record.
TEST_F(PlantedFiles, AnOpenerRecordPlantedForThisPidIsSaidInTheErrorLog) {
  cif_finish();
  const std::string records = sandbox_.kwe() + "/tmp/.vurn_openers";
  fs::create_directories(records);
  const std::string mine = records + "/" + std::to_string(::getpid());
  ASSERT_TRUE(testsupport::write_file(mine, "theirs"));
  ASSERT_EQ(::chown(mine.c_str(), kMember, kPrivate), 0);
  ASSERT_EQ(c_init(0), 1) << status_text();
  const std::string log = testsupport::read_file(sandbox_.kwe() + "/log/kwe_errlog");
  EXPECT_NE(log.find("KWE SYSTEM ERROR: VURN no opener record"), std::string::npos) << log;
  EXPECT_EQ(log.find("no opener record"), log.rfind("no opener record")) << "said once";
  EXPECT_EQ(testsupport::read_file(mine), "theirs");
}

}  // namespace
