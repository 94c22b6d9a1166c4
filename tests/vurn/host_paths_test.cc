/*
 * Checks how host paths are built from the environment settings, a volume number and an element
 * name, and tests small helpers for descriptors, share counts and the mount table. Fake volume and
 * channel lookups are installed in SetUp() and taken out in TearDown(), so no open volume or
 * channel is needed. The path settings are read by cif_init_paths() and kept, so a changed
 * variable has no effect on them until it is called again. Builder failures reach the packet
 * through report(), while the cif_elempath() stub sets c_status, c_errcode and c_strl.
 */
#include "vurn/paths/host_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/engine/fd_share.h"
#include "vurn/host/host_dir.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/path_settings.h"

namespace vurn {
namespace {

// A stand-in volume table: local volume 3 is "/SYSVOL" on device 2 and
// volume 5 cannot be read; every other volume is not open.
Result fake_volume(int local_vol, int& device, char (&host_name)[10], bool& found) {
  // Three outcomes have to be told apart: a failed lookup is an error, a volume that is not open
  // is a success with found left false, and an open volume fills in device and name.
  found = false;
  if (local_vol == 5) {
    errno = EIO;
    return Result::host(EIO);
  }
  if (local_vol != 3) return Result::ok();
  device = 2;
  // Takes 8 of the 10 bytes, the terminator included.
  std::strcpy(host_name, "%sysvol");
  found = true;
  return Result::ok();
}

// The builders as a command uses them: the path, or null with the failure
// written into `pk`.
const char* elem_path(vurn_packet& pk, int vol, const char* host_name, int type) {
  // Stays null unless the builder sets it, so a null return means that the failure is in pk. The
  // path lies in a buffer of the builder's, not the caller's.
  const char* path = nullptr;
  report(pk, getpaths_elem_path(vol, host_name, type, path));
  return path;
}
const char* lib_path(vurn_packet& pk, int vol, int lib) {
  const char* path = nullptr;
  report(pk, getpaths_lib_path(vol, lib, path));
  return path;
}
// Takes no name: the builder uses the one last given to set_current_tfa_host_name().
const char* tfa_path(vurn_packet& pk, int vol) {
  const char* path = nullptr;
  report(pk, getpaths_tfa_path(vol, path));
  return path;
}

// A stand-in channel table: 4 is the data file CUST on volume 3, 6 a device
// directory, 7 the library MAINLIB, 8 a data file on a volume not open.
bool fake_channel(int chan, ChannelElement& out) {
  // The fields are type, volume and host name. Channel 8 names volume 9, which fake_volume() does
  // not have open; channels not listed count as closed.
  switch (chan) {
    case 4: out = {2, 3, "cUST"}; return true;
    case 6: out = {10, 0, "device2"}; return true;
    case 7: out = {4, 3, "mainlib"}; return true;
    case 8: out = {2, 9, "lost"}; return true;
    default: return false;
  }
}

class HostPathsTest : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    set_volume_lookup(fake_volume);
    set_channel_lookup(fake_channel);
    cif_init_paths();
  }
  void TearDown() override {
    // A null lookup leaves nothing open and keeps later tests from reaching the fakes.
    set_volume_lookup(nullptr);
    set_channel_lookup(nullptr);
  }
  // Sets MOKALPATH (null unsets it) and reads the settings again.
  void use_mokalpath(const char* value) {
    if (value != nullptr)
      ::setenv("MOKALPATH", value, 1);
    else
      ::unsetenv("MOKALPATH");
    cif_init_paths();
  }
};

TEST_F(HostPathsTest, BuildersFollowMokalpathSetEmptyAndUnset) {
  struct Row {
    const char* name;
    const char* mokalpath;  // null: unset
    std::string root;
  } rows[] = {
      {"set", "/srv/tree", "/srv/tree"},
      {"empty", "", "/pelvorn/data"},
      {"unset", nullptr, "/pelvorn/data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty MOKALPATH has to give the same root as an unset one.
    use_mokalpath(row.mokalpath);
    vurn_packet pk{};
    const char* elem = elem_path(pk, 3, "cust", 2);
    ASSERT_NE(elem, nullptr);
    // The layout is root, device number, volume name, then element name with the suffix of its
    // type, .dat for type 2. A library known by its number alone becomes .7.lib.
    EXPECT_EQ(std::string(elem), row.root + "/2.device/%sysvol/cust.dat");
    const char* lib = lib_path(pk, 3, 7);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(std::string(lib), row.root + "/2.device/%sysvol/.7.lib");
    set_current_tfa_host_name("docs");
    const char* tfa = tfa_path(pk, 3);
    ASSERT_NE(tfa, nullptr);
    EXPECT_EQ(std::string(tfa), row.root + "/2.device/%sysvol/docs.tfa");
    EXPECT_EQ(pk.pk_status, kPkOk);
  }
}

TEST_F(HostPathsTest, EachKindKeepsItsOwnBuffer) {
  vurn_packet pk{};
  const char* elem = elem_path(pk, 3, "a", 1);
  const char* lib = lib_path(pk, 3, 0);
  EXPECT_EQ(std::string(elem), sandbox_.data() + "/2.device/%sysvol/a.res");
  EXPECT_EQ(std::string(lib), sandbox_.data() + "/2.device/%sysvol/.0.lib");
  // The second call writes over the first one's buffer, so the old pointer now reads the new path.
  // A caller that needs both must copy the first; a library path in between does no harm.
  elem_path(pk, 3, "b", 0);
  EXPECT_EQ(std::string(elem), sandbox_.data() + "/2.device/%sysvol/b") << "type 0 has no suffix";
}

TEST_F(HostPathsTest, VolumeNotOpenNamesNothingAndLookupErrorsAreReported) {
  vurn_packet pk{};
  const char* elem = elem_path(pk, 9, "cust", 2);
  ASSERT_NE(elem, nullptr);
  // A volume that is not open still gives a path, with 99 for both device and volume, and no
  // failure is reported. Such a path is therefore no sign that the volume exists.
  EXPECT_EQ(std::string(elem), sandbox_.data() + "/99.device/99/cust.dat");
  EXPECT_EQ(pk.pk_status, kPkOk);

  pk = {};
  EXPECT_EQ(lib_path(pk, 5, 1), nullptr);
  EXPECT_EQ(pk.pk_status, kPkHostError);
  EXPECT_EQ(pk.pk_code, EIO);
}

TEST_F(HostPathsTest, OverLongPathsAreHostErrorsNotOverflows) {
  // The root alone already uses up the limit, before device, volume and name are added.
  use_mokalpath(std::string(kHostPathMax, 'm').c_str());
  vurn_packet pk{};
  EXPECT_EQ(elem_path(pk, 3, "cust", 2), nullptr);
  EXPECT_EQ(pk.pk_status, kPkHostError);
  EXPECT_EQ(pk.pk_code, ENAMETOOLONG);

  // Back to a short root, so that the next failure is due to the element name.
  use_mokalpath(sandbox_.data().c_str());
  pk = {};
  EXPECT_EQ(elem_path(pk, 3, std::string(kHostPathMax, 'n').c_str(), 2), nullptr);
  EXPECT_EQ(pk.pk_code, ENAMETOOLONG);

  pk = {};
  EXPECT_EQ(elem_path(pk, 3, nullptr, 2), nullptr);
  EXPECT_EQ(pk.pk_status, kPkHostError);
}

TEST_F(HostPathsTest, ElempathThroughItsStub) {
  const std::string root = sandbox_.data();
  struct Row {
    const char* name;
    int option, number;
    int result, status, errcode;
    // Option 0 takes the number as a channel, other options as a volume. A volume that is not open
    // is treated differently in the two: reached through a channel it gives the 99 path and
    // succeeds, asked for directly it gives status 1.
    std::string path;
  } rows[] = {
      {"data file on a channel", 0, 4, 1, 0, 0, root + "/2.device/%sysvol/cUST.dat"},
      {"library on a channel", 0, 7, 1, 0, 0, root + "/2.device/%sysvol/mainlib.lib"},
      {"channel's volume not open", 0, 8, 1, 0, 0, root + "/99.device/99/lost.dat"},
      {"closed channel", 0, 5, 0, 1, 0, ""},
      {"channel out of range", 0, 40, 0, 1, 0, ""},
      {"negative channel", 0, -1, 0, 1, 0, ""},
      {"device directory channel", 0, 6, 0, 2, 0, ""},
      {"volume directory", 1, 3, 1, 0, 0, root + "/2.device/%sysvol"},
      {"any option but 0", 77, 3, 1, 0, 0, root + "/2.device/%sysvol"},
      {"volume not open", 1, 9, 0, 1, 0, ""},
      {"volume out of range", 1, 100000, 0, 1, 0, ""},
      {"volume table unreadable", 1, 5, 0, -1, EIO, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No path has length -7, so a value left untouched by a failed call can be recognised.
    c_strl = -7;
    char buffer[kElempathBufferSize];
    // Filled with a character other than zero, so that the empty string expected after a failure
    // must have been written by the call.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(cif_elempath(row.option, row.number, buffer), row.result);
    EXPECT_EQ(c_status, row.status);
    // c_errcode is compared for host errors alone; with the other statuses it is not looked at.
    if (row.status == -1) {
      EXPECT_EQ(c_errcode, row.errcode);
    }
    EXPECT_EQ(std::string(buffer), row.path) << "the buffer always holds a string";
    EXPECT_EQ(c_strl, row.result == 1 ? static_cast<int>(row.path.size()) : -7)
        << "c_strl is set on success only";
  }
}

TEST_F(HostPathsTest, ElempathRefusesANullBufferAndAnOverLongPath) {
  EXPECT_EQ(cif_elempath(0, 4, nullptr), 0);
  EXPECT_EQ(c_status, -1);
  EXPECT_EQ(c_errcode, EFAULT);

  // The root by itself is below the limit, but "/2.device/%sysvol" adds 17 characters and takes
  // the path 7 past kHostPathMax.
  use_mokalpath(std::string(kHostPathMax - 10, 'm').c_str());
  char buffer[kElempathBufferSize];
  EXPECT_EQ(cif_elempath(1, 3, buffer), 0);
  EXPECT_EQ(c_status, -1);
  EXPECT_EQ(c_errcode, ENAMETOOLONG);
  EXPECT_STREQ(buffer, "");
}

TEST_F(HostPathsTest, ElempathWithNothingOpenReportsStatusOne) {
  set_volume_lookup(nullptr);
  set_channel_lookup(nullptr);
  char buffer[kElempathBufferSize];
  EXPECT_EQ(cif_elempath(0, 0, buffer), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(cif_elempath(1, 0, buffer), 0);
  EXPECT_EQ(c_status, 1);
}

TEST_F(HostPathsTest, PathSettingsComeFromTheEnvironmentOrTheirDefaults) {
  ::setenv("LOCAL", "here", 1);
  ::setenv("REMOTE", "", 1);
  ::setenv("KWE_EXTEND", "", 1);
  cif_init_paths();
  const PathSettings& s = path_settings();
  EXPECT_EQ(s.mokalpath, sandbox_.data());
  EXPECT_EQ(s.kwe, sandbox_.kwe());
  EXPECT_EQ(s.local, "here");
  EXPECT_EQ(s.remote, "mounted/remote") << "empty is the default";
  EXPECT_EQ(s.unmounted, "mountpoint");
  EXPECT_TRUE(s.extend_hook) << "KWE_EXTEND counts when set at all";

  ::unsetenv("KWE_EXTEND");
  ::unsetenv("KWE");
  // Needed for the two unset variables to take effect, since the settings still hold the earlier
  // values.
  cif_init_paths();
  EXPECT_FALSE(path_settings().extend_hook);
  EXPECT_EQ(path_settings().kwe, "/pelvorn");
}

// No cif_init_paths() comes between the changes: kwe_root() looks at the environment when it is
// called.
TEST(KweRoot, IsKweWhenSetAndNotEmptyAtTheTimeOfAsking) {
  ::setenv("KWE", "/opt/kwe", 1);
  EXPECT_EQ(kwe_root(), "/opt/kwe");
  ::setenv("KWE", "", 1);
  EXPECT_EQ(kwe_root(), "/pelvorn");
  ::unsetenv("KWE");
  EXPECT_EQ(kwe_root(), "/pelvorn");
}

TEST(ErrlogPath, IsKweErrlogWhenSetAndNotEmptyElseTheDefaultLogUnderTheRoot) {
  struct Row {
    const char* variable;  // null: unset
    const char* path;
  } rows[] = {{"/var/log/own", "/var/log/own"}, {"", "/opt/kwe/log/kwe_errlog"}, {nullptr, "/opt/kwe/log/kwe_errlog"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variable != nullptr ? row.variable : "(unset)");
    if (row.variable != nullptr)
      ::setenv("KWE_ERRLOG", row.variable, 1);
    else
      ::unsetenv("KWE_ERRLOG");
    EXPECT_EQ(errlog_path("/opt/kwe"), row.path);
  }
  EXPECT_EQ(default_errlog_path("/opt/kwe"), "/opt/kwe/log/kwe_errlog");
}

TEST(CheckFd, OnlyDescriptorsTheShareCountsHold) {
  struct Row {
    int fd;
    bool ok;
    // Descriptors 0 to 99 have a share count. A negative one is no descriptor at all, hence EBADF,
    // while 100 is merely beyond the table, hence EMFILE.
    int err;
  } rows[] = {{0, true, 0}, {99, true, 0}, {-1, false, EBADF}, {100, false, EMFILE}, {-40000, false, EBADF}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fd);
    EXPECT_TRUE(check_fd(row.fd) == (row.ok ? Result::ok() : Result::host(row.err)));
  }
}

TEST(FdShare, CountsNeverGoBelowZeroAndIgnoreOutOfRange) {
  // The counts are the process's: another test may have left some.
  fd_ref_clear(7);
  fd_ref_clear(8);
  EXPECT_EQ(fd_ref_inc(7), 1);
  EXPECT_EQ(fd_ref_inc(7), 2);
  EXPECT_EQ(fd_ref_dec(7), 1);
  EXPECT_EQ(fd_ref_dec(7), 0);
  // A release too many stays at 0; if it went to -1, the next fd_ref_inc() would return 0 for a
  // descriptor in use.
  EXPECT_EQ(fd_ref_dec(7), 0);
  EXPECT_EQ(fd_ref_inc(8), 1) << "counts are per descriptor";
  EXPECT_EQ(fd_ref_count(7), 0);
  fd_ref_clear(8);
  EXPECT_EQ(fd_ref_count(8), 0);
  // Out of range there is no count to change, and the answer is 0, which an accepted increment
  // does not give.
  EXPECT_EQ(fd_ref_inc(100), 0);
  EXPECT_EQ(fd_ref_inc(-1), 0);
  EXPECT_EQ(fd_ref_dec(100), 0);
}

TEST_F(HostPathsTest, MountPointFromTheMountTable) {
  const std::string table = sandbox_.path("mtab");
  // The mount point is the second field of a table line, and the path must match it exactly:
  // neither the parent directory nor the same path with a trailing slash counts. A table that
  // cannot be opened gives -1, which a caller must keep apart from 0 for not mounted.
  ASSERT_TRUE(testsupport::write_file(table, "proc /proc proc rw 0 0\n/dev/sdb1 /data/0.device/%remote ext4 rw 0 0\n"));
  EXPECT_EQ(is_mount_point("/data/0.device/%remote", table.c_str()), 1);
  EXPECT_EQ(is_mount_point("/data/0.device", table.c_str()), 0);
  EXPECT_EQ(is_mount_point("/data/0.device/%remote/", table.c_str()), 0);
  EXPECT_EQ(is_mount_point("/proc", sandbox_.path("no-such-table").c_str()), -1);
}

}  // namespace
}  // namespace vurn
