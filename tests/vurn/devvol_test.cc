/*
 * Calls the device, volume and text file area commands directly in a logged-on process and checks
 * their reports, the host tree and the shared tables. Each test starts with device 1 holding the
 * volume VOLA. Failing calls go through expect_failure, which compares a snapshot of tree and
 * tables from before and after, so a failure that leaves something behind is caught. Results come
 * back in globals such as c_status, c_vol and c_tfa, which the next call may overwrite, so tests
 * copy a number they need later. Some checks need a second process, or internal state that the
 * test sets itself.
 */
#include "vurn/tree/devvol.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/vurn_fixture.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/shm_format.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_tables.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Peer;

// What a failing command must leave alone: every path of the data tree with
// its mode and size, and the bytes of both shared tables.
struct Snapshot {
  // Keyed by full path, so an entry that is added, removed or renamed makes two snapshots differ.
  std::map<std::string, std::pair<unsigned, std::uintmax_t>> tree;
  // Raw bytes, so a changed use count or high mark shows up as well as a changed name.
  std::vector<std::uint8_t> vols;
  std::vector<std::uint8_t> tfas;
  bool operator==(const Snapshot&) const = default;
};

// A call and what it must report.
struct Expect {
  int status;   // c_status
  // Rows with another status put 0 here, and it is not compared.
  int errcode;  // c_errcode when status is -2
};

class DevicesAndVolumes : public testsupport::LoggedOnTest {
 protected:
  void SetUp() override {
    // Modes must come out as the library sets them whatever the umask.
    old_umask_ = ::umask(022);
    // The volume is made before the logon, and device 1 comes with it. Later tests count on both,
    // for instance when mkdev 1 must report an existing device.
    make_volume(1, "vola");
    LoggedOnTest::SetUp();
  }
  void TearDown() override {
    LoggedOnTest::TearDown();
    ::umask(old_umask_);
  }

  Snapshot snapshot() const {
    Snapshot s;
    for (const auto& ent : fs::recursive_directory_iterator(sandbox_.data())) {
      struct stat st {};
      ::lstat(ent.path().c_str(), &st);
      // Only regular files record a size. A directory's size is up to the host file system and may
      // change without any entry having changed.
      s.tree[ent.path().string()] = {st.st_mode, S_ISREG(st.st_mode) ? st.st_size : 0};
    }
    s.vols = testsupport::shm_bytes(kVolTableKey);
    s.tfas = testsupport::shm_bytes(kTfaTableKey);
    return s;
  }

  // Runs a failing call and checks its report and that it changed nothing.
  void expect_failure(const char* what, const std::function<int()>& call, Expect expect) {
    SCOPED_TRACE(what);
    // Taken before the call, so earlier steps of a test are part of the baseline.
    const Snapshot before = snapshot();
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(c_status, expect.status);
    if (expect.status == -2) {
      EXPECT_EQ(c_errcode, expect.errcode);
    }
    // Compares only the shared state. What the process keeps for itself, such as its current area,
    // may still change and is checked separately.
    EXPECT_TRUE(snapshot() == before);
  }

  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // The mask keeps the set-group-ID bit along with the permissions, so a mode like 02660 can be
    // told from 0660.
    return st.st_mode & 07777;
  }

  mode_t old_umask_ = 0;
};

TEST_F(DevicesAndVolumes, DeviceCommandsCheckTheirDevice) {
  // The valid numbers end at 31. The commands do not report a bad one alike: mkdev and deldev give
  // -2 with VE_DEV_RANGE, opdev gives status 1.
  expect_failure("mkdev 32", [] { return c_mkdev(32); }, {-2, VE_DEV_RANGE});
  expect_failure("mkdev -1", [] { return c_mkdev(-1); }, {-2, VE_DEV_RANGE});
  expect_failure("mkdev of an existing device", [] { return c_mkdev(1); }, {1, 0});
  expect_failure("opdev 32", [] { return c_opdev(32); }, {1, 0});
  expect_failure("opdev of a missing device", [] { return c_opdev(6); }, {3, 0});
  expect_failure("deldev 33", [] { return c_deldev(33); }, {-2, VE_DEV_RANGE});
  expect_failure("deldev of a missing device", [] { return c_deldev(6); }, {1, 0});
  // Device 1 still holds VOLA, and a device must be empty before it goes.
  expect_failure("deldev of a device with a volume", [] { return c_deldev(1); }, {2, 0});

  ASSERT_EQ(c_mkdev(5), 1);
  EXPECT_EQ(mode_of(device_dir(5)), 0770u);
  ASSERT_EQ(c_opdev(5), 1);
  EXPECT_EQ(c_dev, 5);
  ASSERT_EQ(c_deldev(5), 1);
  EXPECT_FALSE(fs::exists(device_dir(5)));
}

TEST_F(DevicesAndVolumes, DeldevClosesDirectoryChannelsOnTheDevice) {
  ASSERT_EQ(c_mkdev(5), 1);
  // A device directory channel as the directory-channel command leaves it.
  DIR* stream = ::opendir(device_dir(5).c_str());
  ASSERT_NE(stream, nullptr);
  const int fd = ::dirfd(stream);
  // The channel is filled in by hand, so the fields must agree with each other: the descriptor is
  // the one inside the stream, and the device number is the one deldev is given.
  vurn::vurn_fcb& ch = vurn::vurn_work.fcb[3];
  ch.in_use = 1;
  ch.type = vurn::FcbType::kDeviceDir;
  ch.device = 5;
  ch.fd = static_cast<std::int16_t>(fd);
  ch.dir_stream = stream;
  // Starts the descriptor's count afresh and then adds one reference for this channel. As the only
  // holder, its release is the last one and closes the stream.
  vurn::fd_ref_clear(fd);
  vurn::fd_ref_inc(fd);

  ASSERT_EQ(c_deldev(5), 1);
  EXPECT_FALSE(fs::exists(device_dir(5)));
  EXPECT_EQ(vurn::vurn_work.fcb[3].in_use, 0);
  // fcntl gives -1 for a closed descriptor. The test does not call closedir itself, since the
  // command has already closed the stream.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the stream was closed
}

TEST_F(DevicesAndVolumes, MkvolChecksEverythingBeforeItMakesAnything) {
  // The flag is 0 for a plain volume and 1 for a mount point; the values on either side are
  // refused.
  expect_failure("flag 2", [] { return c_mkvol(1, 2, "NEW"); }, {-2, VE_BAD_VOL_TYPE});
  expect_failure("flag -1", [] { return c_mkvol(1, -1, "NEW"); }, {-2, VE_BAD_VOL_TYPE});
  expect_failure("device 32", [] { return c_mkvol(32, 0, "NEW"); }, {-2, VE_DEV_RANGE});
  // All three bad names report 63, unlike c_opvol, which reports a bad name as 2, the same as a
  // missing volume.
  expect_failure("name with %", [] { return c_mkvol(1, 0, "A%B"); }, {63, 0});
  expect_failure("empty name", [] { return c_mkvol(1, 0, ""); }, {63, 0});
  expect_failure("name of nine", [] { return c_mkvol(1, 0, "ABCDEFGHI"); }, {63, 0});
  expect_failure("missing device", [] { return c_mkvol(4, 0, "NEW"); }, {2, 0});
  expect_failure("existing volume", [] { return c_mkvol(1, 1, "VOLA"); }, {1, 0});

  ASSERT_EQ(c_mkvol(1, 0, "Plain"), 1);
  // The host name swaps the case of each letter, so "Plain" becomes "pLAIN" and "VOLA" becomes
  // "vola". Names that differ only in case thus stay apart on the host.
  const std::string plain = device_dir(1) + "/pLAIN";
  EXPECT_EQ(mode_of(plain), 0770u);
  EXPECT_TRUE(fs::is_empty(plain));  // no reserved directory element is made

  ASSERT_EQ(c_mkvol(1, 1, "MP"), 1);
  // A mount point differs from a plain volume only by this empty marker, which must be its single
  // entry.
  const std::string marker = device_dir(1) + "/mp/%mountpt.res";
  EXPECT_EQ(mode_of(device_dir(1) + "/mp"), 0770u);
  EXPECT_EQ(mode_of(marker), 0660u);
  EXPECT_EQ(fs::file_size(marker), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(device_dir(1) + "/mp"), {}), 1);
}

TEST_F(DevicesAndVolumes, OpvolFindsTheVolumeAndKnowsMountPoints) {
  ASSERT_EQ(c_mkvol(1, 1, "MP"), 1);
  // Adding 128 to a device number makes the open mount-aware: 129 is device 1 and 254 is device
  // 126, which is out of range. Any device is written 255 for a plain open and 127 for a
  // mount-aware one. An empty mount point is status 2 to a plain open and 9 to a mount-aware one.
  expect_failure("bad name", [] { return c_opvol(1, "A%B"); }, {2, 0});
  expect_failure("missing volume", [] { return c_opvol(1, "NOPE"); }, {2, 0});
  expect_failure("missing on any device", [] { return c_opvol(255, "NOPE"); }, {2, 0});
  expect_failure("device 40", [] { return c_opvol(40, "VOLA"); }, {3, 0});
  expect_failure("device 126", [] { return c_opvol(126, "VOLA"); }, {3, 0});
  expect_failure("device 254 (126 mount-aware)", [] { return c_opvol(254, "VOLA"); }, {3, 0});
  expect_failure("empty mount point", [] { return c_opvol(1, "MP"); }, {2, 0});
  expect_failure("empty mount point, any device", [] { return c_opvol(255, "MP"); }, {2, 0});
  expect_failure("empty mount point, mount-aware", [] { return c_opvol(129, "MP"); }, {9, 0});
  expect_failure("empty mount point, any device mount-aware", [] { return c_opvol(127, "MP"); },
                 {9, 0});

  // All four forms reach the same volume. From the second pass on it is already open, so it keeps
  // number 1 and slot 1.
  for (int dev : {1, 129, 255, 127}) {
    SCOPED_TRACE(dev);
    ASSERT_EQ(c_opvol(dev, "VOLA"), 1);
    EXPECT_EQ(c_vol, 1);
    EXPECT_EQ(c_volslot, 1);
  }
}

TEST_F(DevicesAndVolumes, AnyDeviceIsTheFirstDeviceInTheRootsOwnOrder) {
  for (int dev : {3, 9, 17, 25, 30}) make_volume(dev, "dup");
  // Names that look like devices but are not: never taken.
  for (const char* bogus : {"40.device", "x.device", "7.devices"})
    fs::create_directories(sandbox_.data() + "/" + bogus + "/dup");
  // readdir promises no sorted order, so the expected device cannot be written down. It is found
  // by scanning the root in the same way and keeping the first match.
  int expected = -1;
  DIR* root = ::opendir(sandbox_.data().c_str());
  ASSERT_NE(root, nullptr);
  while (const dirent* ent = ::readdir(root)) {
    const std::string name = ent->d_name;
    for (int dev : {3, 9, 17, 25, 30})
      if (expected < 0 && name == std::to_string(dev) + ".device") expected = dev;
  }
  ::closedir(root);

  ASSERT_EQ(c_opvol(255, "DUP"), 1);
  // Replaces the local volume number in c_vol with the device number, which is what the next line
  // compares.
  ASSERT_EQ(c_systvol(c_vol), 1);
  EXPECT_EQ(c_vol, expected);
}

TEST_F(DevicesAndVolumes, OpentfaMakesAFreshIndexInANewArea) {
  const std::string area = device_dir(1) + "/vola/t1.tfa";
  // The area exists but has no index yet, so the open has to make one.
  fs::create_directories(area);
  ASSERT_EQ(c_opvol(1, "VOLA"), 1);
  const int vol = c_vol;
  ASSERT_EQ(cif_opentfa(vol, "T1"), 1);
  EXPECT_EQ(c_tfa, 0);
  EXPECT_EQ(vurn::vurn_work.tfa.number, 0);

  const std::string index = testsupport::read_file(area + "/.tfa.dir");
  // A fresh index is 54 bytes, all zero except the first.
  std::string fresh(54, '\0');
  fresh[0] = 1;  // block count: the header block
  EXPECT_EQ(index, fresh);
  // Shared by the group, with the mandatory-locking mode.
  EXPECT_EQ(mode_of(area + "/.tfa.dir"), 02660u);

  // An index that already holds blocks is kept as it is.
  const std::string area2 = device_dir(1) + "/vola/t2.tfa";
  fs::create_directories(area2);
  // Content that is no real index shows that the open does not rewrite an index that has data.
  const std::string kept(300, 'k');
  ASSERT_TRUE(testsupport::write_file(area2 + "/.tfa.dir", kept));
  ASSERT_EQ(cif_opentfa(vol, "T2"), 1);
  EXPECT_EQ(c_tfa, 1);
  EXPECT_EQ(testsupport::read_file(area2 + "/.tfa.dir"), kept);
}

TEST_F(DevicesAndVolumes, OpentfaFailuresLeaveTheTreeAndTables) {
  const std::string vola = device_dir(1) + "/vola";
  fs::create_directories(vola + "/t1.tfa");
  // A regular file with an area's name, and below it an area whose index name is taken by a
  // directory. Both must fail with 63.
  ASSERT_TRUE(testsupport::write_file(vola + "/file.tfa", "not a directory"));
  fs::create_directories(vola + "/bad.tfa/.tfa.dir");
  ASSERT_EQ(c_opvol(1, "VOLA"), 1);
  const int vol = c_vol;
  ASSERT_EQ(cif_opentfa(vol, "T1"), 1);
  // Kept to prove that the refused calls below left this very descriptor in place instead of
  // closing and reopening the index.
  const int fd = vurn::vurn_work.tfa.index_fd;

  // Bad arguments are found before the current area is given up.
  expect_failure("bad name", [&] { return cif_opentfa(vol, "A%B"); }, {2, 0});
  expect_failure("volume not open", [&] { return cif_opentfa(vol + 1, "T1"); }, {3, 0});
  expect_failure("volume out of range", [&] { return cif_opentfa(300, "T1"); }, {3, 0});
  EXPECT_EQ(vurn::vurn_work.tfa.number, 0);
  EXPECT_EQ(vurn::vurn_work.tfa.index_fd, fd);
  EXPECT_EQ(c_tfa, 0);

  expect_failure("missing area", [&] { return cif_opentfa(vol, "NONE"); }, {2, 0});
  // The arguments were good this time, so T1 was given up before the missing area was noticed, and
  // no area is current. The shared tables are still unchanged.
  EXPECT_EQ(vurn::vurn_work.tfa.number, -1);
  expect_failure("area is a file", [&] { return cif_opentfa(vol, "FILE"); }, {63, 0});
  expect_failure("index is a directory", [&] { return cif_opentfa(vol, "BAD"); }, {63, 0});
}

TEST_F(DevicesAndVolumes, DelvolNeedsTheVolumeOpenProtectedAndEmpty) {
  make_volume(1, "volb");
  ASSERT_EQ(c_opvol(1, "VOLA"), 1);
  const int vola = c_vol;
  expect_failure("not open", [&] { return c_delvol(vola + 1); }, {1, 0});
  expect_failure("not protected", [&] { return c_delvol(vola); }, {1, 0});

  // An open volume can be deleted only after its entry is protected; the call just before failed
  // with 1 for lack of it.
  ASSERT_TRUE(vurn::protect_volume_entry(vola).is_ok());
  const std::string marker = device_dir(1) + "/vola/%mountpt.res";
  ASSERT_TRUE(testsupport::write_file(marker, ""));
  // To c_delvol the marker is content like any other file. c_delvolbyname, by contrast, removes a
  // mount point together with its marker.
  expect_failure("holds the mount-point marker", [&] { return c_delvol(vola); }, {6, 0});
  fs::remove(marker);

  ASSERT_EQ(c_delvol(vola), 1);
  EXPECT_FALSE(fs::exists(device_dir(1) + "/vola"));
  // The process's own number is released along with the shared entry.
  EXPECT_EQ(vurn::local_to_global_vol(vola), -1);
  testsupport::TableView<vol_table> vols(kVolTableKey);
  EXPECT_EQ(vols->entries()[1].vtname[0], '\0');
  // Entry 1 was the top one, so the mark comes down to 1 and only entry 0 lies below it.
  EXPECT_EQ(vols->hivol, 1);
}

TEST_F(DevicesAndVolumes, DelvolbynameRemovesOnlyAVolumeNobodyElseUses) {
  ASSERT_EQ(c_mkvol(1, 1, "MP"), 1);
  // One file is enough to make VOLA refuse with 6.
  ASSERT_TRUE(testsupport::write_file(device_dir(1) + "/vola/data.dat", "x"));
  make_volume(1, "volb");
  make_volume(1, "volc");

  expect_failure("device 32", [] { return c_delvolbyname(32, "MP"); }, {-2, VE_DEV_RANGE});
  expect_failure("bad name", [] { return c_delvolbyname(1, "A%B"); }, {7, 0});
  expect_failure("missing", [] { return c_delvolbyname(1, "NOPE"); }, {7, 0});
  expect_failure("not empty", [] { return c_delvolbyname(1, "VOLA"); }, {6, 0});

  // Open here but not protected, or open in another process: refused, and
  // the tree keeps everything.
  ASSERT_EQ(c_opvol(1, "VOLB"), 1);
  const int volb = c_vol;
  expect_failure("open here, not protected", [] { return c_delvolbyname(1, "VOLB"); }, {1, 0});
  // The peer logs on, opens VOLC and signals, then holds it open until it is signalled back. The
  // wait below makes sure the check runs while VOLC is in use.
  Peer other([](Peer& self) {
    ASSERT_EQ(c_init(0), 1);
    ASSERT_EQ(c_opvol(1, "VOLC"), 1);
    self.signal();
    self.wait();
    c_finish();
  });
  ASSERT_TRUE(other.wait());
  expect_failure("open in another process", [] { return c_delvolbyname(1, "VOLC"); }, {1, 0});
  other.signal();
  // Joining waits until the peer has logged off. Without it VOLC could still be in use when it is
  // deleted below.
  EXPECT_EQ(other.join(), 0);

  // A mount point goes with its marker.
  ASSERT_EQ(c_delvolbyname(1, "MP"), 1);
  EXPECT_FALSE(fs::exists(device_dir(1) + "/mp"));
  // Works although VOLC was never opened here, since no process uses it any more.
  ASSERT_EQ(c_delvolbyname(1, "VOLC"), 1);

  // Open and protected here: removed, and its entry and number go too.
  ASSERT_TRUE(vurn::protect_volume_entry(volb).is_ok());
  ASSERT_EQ(c_delvolbyname(1, "VOLB"), 1);
  EXPECT_FALSE(fs::exists(device_dir(1) + "/volb"));
  EXPECT_EQ(vurn::local_to_global_vol(volb), -1);
  // The old number no longer names a volume, so asking about it fails.
  EXPECT_EQ(c_systvol(volb), 0);
}

}  // namespace
