/*
 * Opens, copies, closes and re-opens channels, and checks each step from two sides: the return
 * globals a program sees, such as c_status and c_key, and the engine's own channel table in
 * vurn_work.fcb with its descriptor counts. The tests build host files through the fixture and
 * then open them by channel number. Channels on the same host file share one descriptor, which is
 * closed when its count falls to 0. Later calls overwrite the return globals, so a test reads them
 * right after the call it is checking.
 */
#include "vurn/chan/chan_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/chan_fixture.h"
#include "vurn/element/first_access.h"
#include "vurn/element/index_lock.h"
#include "vurn/element/track_io.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/names.h"

namespace {

namespace fs = std::filesystem;
using testsupport::hex_at;
using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using testsupport::status_text;
using vurn::vurn_work;

class Channels : public testsupport::ChannelTest {
 protected:
  const vurn::vurn_fcb& fcb(int chan) const { return vurn_work.fcb[chan]; }
  // F_GETFD fails on a number that is not open. The system may hand a closed number out again, so
  // a false result is only certain while nothing else has been opened since the close.
  bool descriptor_open(int fd) const { return ::fcntl(fd, F_GETFD) != -1; }
  // Folds success and failure into one string, so that a failed comparison prints the status
  // instead of a stale c_key.
  std::string name_of(int chan) {
    return c_getname(chan) == 1 ? std::string(c_key) : "closed (" + status_text() + ")";
  }
};

TEST_F(Channels, KeyedFilesOpenWithTheGeometryOfTheirControlArea) {
  struct Case {
    const char* name;
    const char* host;
    KeyedSpec spec;
    // Reported: c_ftype c_numsecs c_idxln c_keyln c_numtrks c_numrecs (bytes
    // widen with their sign: the no-hash flag makes c_ftype negative).
    int ftype, numsecs, idxln, keyln, numtrks, numrecs;
    // The bytes read as sectors, entry length, key length with bit 7 set for no hash, track count
    // low byte first, and the complement of that count: 10 tracks give 0a 00 and then f5 ff. In a
    // directory the second byte is the record length instead, 0x40 for 64 and 0x00 for 256.
    const char* control;  // the control area behind the last track
    // The first two bytes belong to the track itself, and the next five repeat the start of the
    // control area. A new data file has its index sector count in the second byte (00 03), a new
    // directory its entry count low byte first (6c 00 is 108).
    const char* head0;    // head of track 0
    // Later tracks carry the same first two bytes, but zeros where track 0 repeats the control
    // area.
    const char* head1;    // head of track 1
  };
  // A data file entry is the key plus 3 bytes, and the entries share the index sectors less a 7
  // byte head: (3 * 256 - 7) / 12 = 63 and (31 * 256 - 7) / 23 = 344. A directory entry is key
  // plus record, 8 + 64 = 72. With records of 256 the sum is 276, of which c_idxln shows the low
  // byte, 20.
  const Case cases[] = {
      {"data file, key 9, 3 index sectors, 10 tracks", "cust",
       {KeyedFileKind::kData, 9, 3, 0, 10, false}, 0x00, 3, 12, 9, 10, 63,
       "03 0c 09 0a 00 f5 ff 00 00 00 00 00 00 00 00 00 00 00 00 00", "00 03 03 0c 09 0a 00",
       "00 03 00 00 00 00 00"},
      {"data file, key 20, 31 index sectors, no hash, 2 tracks", "wide",
       {KeyedFileKind::kData, 20, 31, 0, 2, true}, -128, 31, 23, 20, 2, 344,
       "1f 17 94 02 00 fd ff 00 00 00 00 00 00 00 00 00 00 00 00 00", "00 1f 1f 17 94 02 00",
       "00 1f 00 00 00 00 00"},
      {"directory, key 8, records of 64, 4 tracks", "names",
       {KeyedFileKind::kDirectory, 8, 0, 64, 4, false}, 0x40, 5, 72, 8, 4, 108,
       "05 40 08 04 00 fb ff 00 00 00 00 00 00 00 00 00 00 00 00 00", "6c 00 05 40 08 04 00",
       "6c 00 00 00 00 00 00"},
      {"directory, key 20, records of 256, no hash, 2 tracks", "pages",
       {KeyedFileKind::kDirectory, 20, 0, 256, 2, true}, -64, 3, 20, 20, 2, 29,
       "03 00 94 02 00 fd ff 00 00 00 00 00 00 00 00 00 00 00 00 00", "1d 00 03 00 94 02 00",
       "1d 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make_keyed(c.host, c.spec);
    EXPECT_EQ(fs::file_size(path), c.spec.tracks * 8192u + 20);
    EXPECT_EQ(hex_at(path, c.spec.tracks * 8192ull, 20), c.control);
    EXPECT_EQ(hex_at(path, 0, 7), c.head0);
    EXPECT_EQ(hex_at(path, 8192, 7), c.head1);

    // Eight characters and the terminating zero.
    char mokal_name[9] = {};
    vurn::hostname_to_name(c.host, mokal_name);
    const bool dir = c.spec.kind == KeyedFileKind::kDirectory;
    ASSERT_EQ(dir ? c_opdir(6, mokal_name) : c_opdata(6, mokal_name), 1) << status_text();
    EXPECT_EQ(c_ftype, c.ftype);
    EXPECT_EQ(c_numsecs, c.numsecs);
    EXPECT_EQ(c_idxln, c.idxln);
    EXPECT_EQ(c_keyln, c.keyln);
    EXPECT_EQ(c_numtrks, c.numtrks);
    EXPECT_EQ(c_numrecs, c.numrecs);

    vurn_packet pk{};
    EXPECT_TRUE(vurn::ok_or_report(pk, vurn::datafio_validate_file(6))) << int(pk.pk_status) << " " << pk.pk_code;
    EXPECT_EQ(fcb(6).validate, 0);
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(6, 1, false)));
    // Tracks count from 0, so this is the last one. In the files of 2 tracks it is track 1 again.
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(6, static_cast<std::uint16_t>(c.spec.tracks - 1), false)));
    ASSERT_TRUE(vurn::datafio_unlock_idx().is_ok());
    ASSERT_EQ(c_close(6), 1);
  }
}

TEST_F(Channels, TheSameElementOnTwoChannelsSharesOneDescriptor) {
  const std::string path = make_keyed("cust", {});
  ASSERT_EQ(c_opdata(3, "CUST"), 1) << status_text();
  ASSERT_EQ(c_opdata(4, "CUST"), 1) << status_text();
  const int fd = fcb(3).fd;
  EXPECT_EQ(fcb(4).fd, fd);
  EXPECT_EQ(vurn::fd_ref_count(fd), 2);

  // The same host file under another element name is the same file.
  fs::create_hard_link(path, sysvol_path("alias", ".dat"));
  ASSERT_EQ(c_opdata(5, "ALIAS"), 1) << status_text();
  EXPECT_EQ(fcb(5).fd, fd);
  EXPECT_EQ(vurn::fd_ref_count(fd), 3);

  ASSERT_EQ(c_close(3), 1);
  ASSERT_EQ(c_close(5), 1);
  // Three users less two closes leaves channel 4, so the descriptor must stay open and readable
  // even though the channel that first opened it is gone.
  EXPECT_EQ(vurn::fd_ref_count(fd), 1);
  EXPECT_TRUE(descriptor_open(fd));
  vurn_packet pk{};
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::datafio_validate_file(4)));
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::datafio_read_idx(4, 2, false)));
  EXPECT_TRUE(vurn::datafio_unlock_idx().is_ok());
  ASSERT_EQ(c_close(4), 1);
  EXPECT_EQ(vurn::fd_ref_count(fd), 0);
  EXPECT_FALSE(descriptor_open(fd));
  // Closing a closed channel is no error.
  EXPECT_EQ(c_close(4), 1);
}

TEST_F(Channels, AFailedOpenLeavesTheChannelOnItsOldFile) {
  make_keyed("cust", {});
  make_keyed("other", {});
  ASSERT_EQ(c_opdata(5, "CUST"), 1);
  const int old_fd = fcb(5).fd;
  struct Case {
    const char* name;
    // The lambdas capture nothing and so convert to plain function pointers. That lets one table
    // mix c_opdata, c_opdir and cif_opdata.
    int (*open)();
    int status, errcode;
  };
  const Case cases[] = {
      {"missing file", [] { return c_opdata(5, "MISSING"); }, 2, 0},
      {"data file opened as a directory", [] { return c_opdir(5, "CUST"); }, 2, 0},
      {"name with %", [] { return c_opdata(5, "A%B"); }, 2, 0},
      {"name of nine", [] { return c_opdata(5, "ABCDEFGHI"); }, 2, 0},
      {"empty name", [] { return c_opdata(5, ""); }, 2, 0},
      {"no name", [] { return c_opdata(5, nullptr); }, 2, 0},
      {"volume not open", [] { return cif_opdata(5, 77, "CUST"); }, 1, 0},
      {"volume out of range", [] { return cif_opdata(5, 300, "CUST"); }, 1, 0},
      {"channel 32", [] { return c_opdata(32, "CUST"); }, -2, VE_FILE_RANGE},
      {"channel -1", [] { return c_opdata(-1, "CUST"); }, -2, VE_FILE_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.open(), 0);
    EXPECT_EQ(c_status, c.status);
    // An error code is compared only for status -2. For the ordinary failures, 1 and 2, the
    // errcode column is just a filler.
    if (c.status == -2) {
      EXPECT_EQ(c_errcode, c.errcode);
    }
    EXPECT_EQ(name_of(5), "CUST");
    EXPECT_EQ(fcb(5).fd, old_fd);
    // A count of 1 shows that the refused open neither released the old file nor left an extra use
    // behind.
    EXPECT_EQ(vurn::fd_ref_count(old_fd), 1);
  }
  // Re-opening the same file keeps its one descriptor.
  ASSERT_EQ(c_opdata(5, "CUST"), 1);
  EXPECT_EQ(fcb(5).fd, old_fd);
  EXPECT_EQ(vurn::fd_ref_count(old_fd), 1);
  // Another file replaces it; the old descriptor had no other user.
  ASSERT_EQ(c_opdata(5, "OTHER"), 1);
  EXPECT_EQ(name_of(5), "OTHER");
  EXPECT_EQ(vurn::fd_ref_count(fcb(5).fd), 1);
  // The system may give the new file the number just freed. The old number is then open again for
  // a good reason, and the check would fail wrongly.
  if (fcb(5).fd != old_fd) {
    EXPECT_FALSE(descriptor_open(old_fd));
  }
}

TEST_F(Channels, WorkFilesAndResidentAreasServeNoRecordCommands) {
  ASSERT_TRUE(testsupport::write_sector_file(sysvol_path("scratch", ".tmp"), 6));
  ASSERT_TRUE(testsupport::write_sector_file(sysvol_path("core", ".res"), 2));
  // The work file has 6 sectors and c_numtrks reports 6, so for this kind of channel the global
  // counts sectors, not tracks of 8192 bytes.
  ASSERT_EQ(c_openwork(2, 6, "SCRATCH"), 1) << status_text();
  EXPECT_EQ(c_numtrks, 6);
  ASSERT_EQ(c_openwork(3, 1, "CORE"), 1) << status_text();
  EXPECT_EQ(c_numtrks, 2);
  for (int chan : {2, 3}) {
    vurn_packet pk{};
    // These channels are open, yet they have no keyed geometry to validate, so the refusal arrives
    // in the packet as a status and a code.
    EXPECT_FALSE(vurn::ok_or_report(pk, vurn::datafio_validate_file(chan)));
    EXPECT_EQ(pk.pk_status, kPkVurnError);
    EXPECT_EQ(pk.pk_code, VE_NOT_INITIALIZED);
  }
  // Type 2 is that of a data file, as c_eltype shows for one elsewhere in these tests. It is
  // refused with an error code, whereas a missing file of a permitted type gives the plain status
  // 2.
  EXPECT_EQ(c_openwork(4, 2, "SCRATCH"), 0);
  EXPECT_EQ(c_errcode, VE_NOT_PERMITTED);
  EXPECT_EQ(c_openwork(4, 6, "MISSING"), 0);
  EXPECT_EQ(c_status, 2);
  EXPECT_EQ(c_openwork(40, 6, "SCRATCH"), 0);
  EXPECT_EQ(c_errcode, VE_FILE_RANGE);
}

TEST_F(Channels, DirectoryChannelsOnDevicesVolumesAndTextFileAreas) {
  ASSERT_EQ(cif_dopdev(1, 0), 1) << status_text();
  ASSERT_EQ(cif_dopdev(2, 0), 1) << status_text();
  EXPECT_EQ(fcb(2).dir_stream, fcb(1).dir_stream);  // one stream for one device
  EXPECT_EQ(vurn::fd_ref_count(fcb(1).fd), 2);
  ASSERT_EQ(c_getname(1), 1);
  EXPECT_EQ(c_eltype, 10);
  EXPECT_EQ(c_vol, 0);  // the device
  EXPECT_STREQ(c_key, "DEVICE0");
  EXPECT_EQ(cif_dopdev(3, 32), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(cif_dopdev(3, 9), 0);  // no such device directory
  EXPECT_EQ(c_status, 1);

  // c_vol was 0 after the getname of channel 1. Here the same 0 serves as a volume number, and the
  // key /SYSVOL checked below confirms which volume that is.
  const int sysvol = c_vol;
  ASSERT_EQ(cif_dopvol(3, sysvol), 1) << status_text();
  ASSERT_EQ(c_getname(3), 1);
  EXPECT_EQ(c_eltype, 11);
  EXPECT_EQ(c_vol, sysvol);
  EXPECT_STREQ(c_key, "/SYSVOL");
  EXPECT_EQ(cif_dopvol(4, 99), 0);
  EXPECT_EQ(c_status, 1);

  fs::create_directory(sandbox_.data() + "/0.device/%sysvol/books.tfa");
  // The area must be opened first: c_tfa then holds the number that cif_doptfa expects. The next
  // number up is refused below.
  ASSERT_EQ(cif_opentfa(sysvol, "BOOKS"), 1) << status_text();
  const int tfa = c_tfa;
  ASSERT_EQ(cif_doptfa(4, tfa), 1) << status_text();
  ASSERT_EQ(cif_doptfa(5, tfa), 1) << status_text();
  EXPECT_EQ(fcb(5).fd, fcb(4).fd);
  ASSERT_EQ(c_getname(4), 1);
  EXPECT_EQ(c_eltype, 3);
  EXPECT_EQ(c_vol, sysvol);
  EXPECT_STREQ(c_key, "BOOKS");
  EXPECT_EQ(cif_doptfa(6, tfa + 1), 0);  // not held by this process
  EXPECT_EQ(c_status, 1);

  for (int chan = 1; chan <= 5; ++chan) ASSERT_EQ(c_close(chan), 1);
}

TEST_F(Channels, DupchanCopiesAChannelAndCountsItsDescriptor) {
  make_keyed("cust", {});
  make_keyed("other", {});
  ASSERT_EQ(c_opdata(2, "CUST"), 1);
  ASSERT_EQ(c_opdata(7, "OTHER"), 1);
  const int other_fd = fcb(7).fd;
  struct Case {
    const char* name;
    int source, destination, errcode;
  };
  // Source and destination have separate range codes. Channel 1 is closed in this test, so the row
  // with destination 32 also shows that the range is checked before the source is looked up.
  const Case refused[] = {
      {"onto itself", 2, 2, VE_SRC_EQ_DST},
      {"source 32", 32, 1, VE_SRC_FILE_RANGE},
      {"destination 32", 1, 32, VE_DST_FILE_RANGE},
      {"source -1", -1, 1, VE_SRC_FILE_RANGE},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c_dupchan(c.source, c.destination), 0);
    EXPECT_EQ(c_status, -2);
    EXPECT_EQ(c_errcode, c.errcode);
  }
  // Channel 9 is in range but closed, which is an ordinary failure with status 1 and not an
  // interface error.
  EXPECT_EQ(c_dupchan(9, 1), 0);
  EXPECT_EQ(c_status, 1);

  // Duplicating onto an open channel closes its file first.
  ASSERT_EQ(c_dupchan(2, 7), 1) << status_text();
  EXPECT_EQ(c_eltype, 2);
  EXPECT_EQ(c_volslot, 2);  // the type, as getname leaves it
  EXPECT_STREQ(c_key, "CUST");
  EXPECT_FALSE(descriptor_open(other_fd));
  EXPECT_EQ(fcb(7).fd, fcb(2).fd);
  EXPECT_EQ(vurn::fd_ref_count(fcb(2).fd), 2);
  ASSERT_EQ(c_close(2), 1);
  EXPECT_EQ(name_of(7), "CUST");

  // A closed channel and a number out of range look the same to getname: both give status 2.
  EXPECT_EQ(c_getname(2), 0);
  EXPECT_EQ(c_status, 2);
  EXPECT_EQ(c_getname(40), 0);
  EXPECT_EQ(c_status, 2);
}

TEST_F(Channels, ClosingAVolumeClosesItsChannelsButNotDeviceChannels) {
  make_volume(1, "data");
  ASSERT_TRUE(testsupport::write_keyed_file(
      testsupport::element_path(sandbox_.data(), 1, "data", "cust", ".dat"), {}));
  const int sysvol = c_vol;
  ASSERT_EQ(c_opvol(1, "DATA"), 1) << status_text();
  const int data_vol = c_vol;
  ASSERT_EQ(c_opdata(1, "CUST"), 1) << status_text();
  ASSERT_EQ(cif_dopvol(2, data_vol), 1);
  ASSERT_EQ(cif_dopdev(3, 1), 1);
  make_keyed("cust", {});
  // c_opdata opens on the volume in c_vol, which c_opvol left at DATA. Without this reset channel
  // 4 would open the CUST on DATA and be closed along with that volume.
  c_vol = sysvol;
  ASSERT_EQ(c_opdata(4, "CUST"), 1);

  // All three calls report success without closing anything, so a return of 1 does not prove that
  // a volume was open.
  EXPECT_EQ(cif_clvol(0), 1);  // volume 0 stays
  EXPECT_EQ(cif_clvol(200), 1);
  EXPECT_EQ(cif_clvol(55), 1);  // not open here
  EXPECT_EQ(name_of(1), "CUST");

  ASSERT_EQ(cif_clvol(data_vol), 1) << status_text();
  // Both the file channel and the directory channel on the volume go. Channel 3 reads the device
  // above it and channel 4 is on another volume, so they stay.
  EXPECT_EQ(fcb(1).in_use, 0);
  EXPECT_EQ(fcb(2).in_use, 0);
  EXPECT_EQ(fcb(3).in_use, 1);
  EXPECT_EQ(fcb(4).in_use, 1);
  EXPECT_EQ(cif_dopvol(2, data_vol), 0);  // the volume is closed
  EXPECT_EQ(c_status, 1);

  // The volume of channel 0 cannot be closed.
  ASSERT_EQ(c_opvol(1, "DATA"), 1);
  const int again = c_vol;
  ASSERT_EQ(c_opdata(0, "CUST"), 1);
  // The refusal must come before any channel is closed, which is why channel 0 is checked as still
  // in use. Once it is closed, the same call succeeds.
  EXPECT_EQ(cif_clvol(again), 0);
  EXPECT_EQ(c_status, 99);
  EXPECT_EQ(fcb(0).in_use, 1);
  for (int chan : {0, 3, 4}) ASSERT_EQ(c_close(chan), 1);
  EXPECT_EQ(cif_clvol(again), 1);
}

TEST_F(Channels, ReopenModeMovesChannelsToTheNewDescriptor) {
  // As the release-terminal engine re-opens: every descriptor counts once,
  // then each channel is closed and opened again.
  make_keyed("cust", {});
  ASSERT_EQ(c_opdata(3, "CUST"), 1);
  ASSERT_EQ(c_opdata(4, "CUST"), 1);
  const int old_fd = fcb(3).fd;
  // The count was 2, one for each channel. Setting it to 1 lets the single close of channel 3
  // really close the descriptor, although channel 4 still refers to it.
  vurn::fd_ref_clear(old_fd);
  vurn::fd_ref_inc(old_fd);
  vurn_work.reopen = {true, old_fd};
  ASSERT_EQ(c_close(3), 1);
  EXPECT_FALSE(descriptor_open(old_fd));
  // A spare descriptor on the old number makes sure the new one differs.
  const int null = ::open("/dev/null", O_RDONLY);
  const int spare = ::dup2(null, old_fd);
  ::close(null);
  ASSERT_EQ(spare, old_fd);
  ASSERT_EQ(c_opdata(3, "CUST"), 1) << status_text();
  const int new_fd = fcb(3).fd;
  EXPECT_NE(new_fd, old_fd);
  // Opening channel 3 also moved channel 4, which still held the old number. The new descriptor
  // therefore counts 2 after one open.
  EXPECT_EQ(fcb(4).fd, new_fd);
  EXPECT_EQ(vurn::fd_ref_count(new_fd), 2);

  // With the old number equal to the current one, closing and opening channel 4 takes the count
  // from 2 to 1 and back, and the descriptor stays the same.
  vurn_work.reopen.old_fd = new_fd;
  ASSERT_EQ(c_close(4), 1);
  ASSERT_EQ(c_opdata(4, "CUST"), 1);
  EXPECT_EQ(fcb(4).fd, new_fd);
  EXPECT_EQ(vurn::fd_ref_count(new_fd), 2);
  // vurn_work is global, so the mode has to be switched off before the closes below and before
  // other code uses it.
  vurn_work.reopen = {};
  ::close(spare);
  ASSERT_EQ(c_close(3), 1);
  ASSERT_EQ(c_close(4), 1);
  EXPECT_FALSE(descriptor_open(new_fd));
}

}  // namespace
