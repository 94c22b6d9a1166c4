/*
 * Deletes and renames elements of a volume and checks the directory entries, the open channels and
 * the tables that refer to them. Deleting goes by name and type, renaming by an open channel, and
 * both must leave the volume as it was when refused. A library needs extra care, because its file
 * has a second name built from its number and carries its own name inside. Child processes stand
 * in for other users: they take a lock or open the element, report readiness and hold on until the
 * parent sends a value.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "tests/support/lock_probe.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/element/first_access.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_lock.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_open.h"
#include "vurn/tree/elem_delete.h"
#include "vurn/tree/elem_rename.h"

namespace {

using testsupport::Child;
using testsupport::FileBytes;
using testsupport::KeyedFileKind;
using testsupport::status_text;
using vurn::vurn_work;
using Names = std::vector<std::string>;

class DeleteRename : public testsupport::SysvolTreeTest {
 protected:
  std::string sysvol(const std::string& file) const { return sysvol_.dir() + "/" + file; }
  // Returns 0 when the path cannot be read, so a name that has gone never equals the inode of an
  // existing file.
  static ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST_F(DeleteRename, DeletingALibraryRemovesBothItsNames) {
  sysvol_.library("PAY", {.number = 5});
  sysvol_.library("TAX", {.number = 6});
  // A number link is no name for a delete, even though ".5.lib" exists. Accepting it would leave
  // PAY without its number.
  EXPECT_EQ(c_deletel(".5", 4), 0);
  EXPECT_EQ(c_status, 63);
  ASSERT_EQ(c_deletel("PAY", 4), 1) << status_text();
  EXPECT_EQ(sysvol_.entries(), (Names{".6.lib", "tax.lib"}));
  // The second delete finds nothing and gives status 2, which differs from the 63 of an unusable
  // name.
  EXPECT_EQ(c_deletel("PAY", 4), 0);
  EXPECT_EQ(c_status, 2);

  // A number link that names another file is not this library's: it stays.
  sysvol_.library("OLD", {.number = 7});
  // Puts an unrelated file in place of the link. Deleting by number alone would destroy it, so the
  // delete has to compare the files and not just the names.
  ASSERT_EQ(::unlink(sysvol(".7.lib").c_str()), 0);
  ASSERT_TRUE(testsupport::write_file(sysvol(".7.lib"), "another library"));
  ASSERT_EQ(c_deletel("OLD", 4), 1) << status_text();
  EXPECT_EQ(sysvol_.entries(), (Names{".6.lib", ".7.lib", "tax.lib"}));
}

TEST_F(DeleteRename, DeleteByNameByTypeAndEverything) {
  sysvol_.data_file("CUST", {});
  sysvol_.data_file("ORDERS", {});
  sysvol_.directory("NAMES", {KeyedFileKind::kDirectory, 8, 0, 64, 2});
  sysvol_.work_file("SCRATCH", 2);
  sysvol_.resident_area("CORE", 1);
  sysvol_.library("PAY", {.number = 5});
  const std::string text = sysvol_.tfa("TEXT");
  ASSERT_TRUE(testsupport::write_file(text + "/letter", "dear"));

  struct Case {
    const char* name;
    const char* element;
    int type, status;
  };
  // Plain types need a name. 10 plus a type takes all elements of that type, as 12 and 14 do
  // below, and 99 takes everything; 7, 17 and 98 are outside these ranges.
  const Case refused[] = {
      {"type 0", "CUST", 0, 63},     {"type 7", "CUST", 7, 63},  {"type 17", nullptr, 17, 63},
      {"type 98", nullptr, 98, 63},  {"bad name", "A%B", 2, 63}, {"no name", nullptr, 2, 63},
      {"missing", "NONE", 2, 2},     {"wrong type", "CUST", 5, 2},
  };
  const Names all = sysvol_.entries();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c_deletel(c.element, c.type), 0);
    EXPECT_EQ(c_status, c.status);
    EXPECT_EQ(sysvol_.entries(), all);
  }
  // Volume 9 is not open, which a delete reports as status 4.
  EXPECT_EQ(cif_deletel(9, "CUST", 2), 0);
  EXPECT_EQ(c_status, 4);

  ASSERT_EQ(c_deletel("CUST", 2), 1) << status_text();
  // CUST has gone already, so ORDERS is what this removes. The directory names.dir stays, although
  // directories and data files share one set of names.
  ASSERT_EQ(c_deletel(nullptr, 12), 1) << status_text();  // every data file
  EXPECT_EQ(sysvol_.entries(), (Names{".5.lib", "core.res", "names.dir", "pay.lib", "scratch.tmp", "text.tfa"}));
  ASSERT_EQ(c_deletel(nullptr, 14), 1) << status_text();  // every library, number links with them
  EXPECT_EQ(sysvol_.entries(), (Names{"core.res", "names.dir", "scratch.tmp", "text.tfa"}));
  // Includes the text file area, which is a directory and still has a document in it.
  ASSERT_EQ(c_deletel(nullptr, 99), 1) << status_text();
  EXPECT_TRUE(sysvol_.entries().empty());
  struct stat st {};
  EXPECT_EQ(::stat(sysvol_.dir().c_str(), &st), 0);  // the volume stays
  ASSERT_EQ(c_deletel(nullptr, 99), 1) << status_text();  // an empty volume is fine
}

// The delete is given a name, not a channel, so it has to find the open channels on the element
// itself.
TEST_F(DeleteRename, DeletingClosesWhatThisProcessHasOpenOnTheElement) {
  sysvol_.data_file("CUST", {});
  sysvol_.library("PAY", {.number = 5, .index_key = 20});
  ASSERT_EQ(c_opdata(3, "CUST"), 1);
  // A second channel on the same file: both must be closed, not just the first one found.
  ASSERT_EQ(c_dupchan(3, 4), 1);
  ASSERT_EQ(c_doplib(5, "PAY"), 1);
  vurn::LibrarySlot* slot = nullptr;
  // Opens the library for program loading too, a use that is kept apart from channel 5 and has to
  // be closed separately.
  ASSERT_TRUE(vurn::libmng_slot_for_load(0, 5, false, slot).is_ok());
  ASSERT_NE(slot, nullptr);
  const int lib_fd = vurn_work.fcb[5].fd;

  ASSERT_EQ(c_deletel("CUST", 2), 1) << status_text();
  EXPECT_EQ(vurn_work.fcb[3].in_use, 0);
  EXPECT_EQ(vurn_work.fcb[4].in_use, 0);
  ASSERT_EQ(c_deletel("PAY", 4), 1) << status_text();
  EXPECT_EQ(vurn_work.fcb[5].in_use, 0);
  EXPECT_FALSE(vurn::library_slot(vurn::LibSlotId::kB).open());
  // The descriptor itself must be closed. A removed file that is still open keeps its disk space.
  EXPECT_EQ(::fcntl(lib_fd, F_GETFD), -1);
  EXPECT_TRUE(sysvol_.entries().empty());
}

// Another process holding a record lock (a shared lock of a record's bytes)
// or protecting the file: the element cannot be deleted or renamed, and
// stays as it was.
TEST_F(DeleteRename, AnElementInUseElsewhereIsNeitherDeletedNorRenamed) {
  const std::string path = sysvol_.data_file("CUST", {});
  const std::string lib = sysvol_.library("PAY", {.number = 5, .index_key = 20});
  // holder is a factory, so each child starts in its own pass and has ended before the next case
  // begins.
  struct Case {
    const char* name;
    std::function<Child()> holder;
  };
  // The record lock covers 40 bytes among the records of track 2 in the data file and 3 bytes at
  // 7171 in the library, inside the index sectors that run from 1024 to 8191. The protection case
  // takes the files through the command interface instead.
  const Case cases[] = {
      {"record lock",
       [&] {
         return Child([&](Child::Link& link) {
           const int fd = ::open(path.c_str(), O_RDWR);
           const int lfd = ::open(lib.c_str(), O_RDWR);
           link.send(vurn::sys_lock_try(fd, vurn::LockKind::kRead, 2 * 8192 + 1000, 40) &&
                             vurn::sys_lock_try(lfd, vurn::LockKind::kRead, 7168 + 3, 3)
                         ? 1
                         : 0);
           (void)link.receive();
         });
       }},
      {"protection",
       [] {
         return Child([](Child::Link& link) {
           const bool ok = c_init(1) == 1 && c_opdata(5, "CUST") == 1 && c_protfile(5, nullptr) == 1 &&
                           c_doplib(6, "PAY") == 1 && c_protfile(6, nullptr) == 1;
           link.send(ok ? 1 : 0);
           (void)link.receive();
           c_finish();
         });
       }},
  };
  // The parent keeps both files open throughout. Its own channels are no obstacle, as the rename
  // at the end shows.
  ASSERT_EQ(c_opdata(3, "CUST"), 1);
  ASSERT_EQ(c_doplib(4, "PAY"), 1);
  const std::string data_before = FileBytes(path).hex(0, 4 * 8192 + 20);
  const std::string lib_before = FileBytes(lib).hex(0, 2 * 8192 + 20);
  const Names names = sysvol_.entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child holder = c.holder();
    ASSERT_EQ(holder.receive(), 1);
    EXPECT_EQ(c_deletel("CUST", 2), 0);
    // The same obstacle has two statuses: 3 from a delete and 7 from a rename.
    EXPECT_EQ(c_status, 3);
    EXPECT_EQ(c_deletel("PAY", 4), 0);
    EXPECT_EQ(c_status, 3);
    EXPECT_EQ(c_renamel(3, "NEW"), 0);
    EXPECT_EQ(c_status, 7);
    EXPECT_EQ(c_renamel(4, "NEWLIB"), 0);
    EXPECT_EQ(c_status, 7);
    EXPECT_EQ(sysvol_.entries(), names);
    // A library rename also writes inside the file, so the entries alone would not reveal one that
    // was abandoned halfway.
    EXPECT_EQ(FileBytes(path).hex(0, 4 * 8192 + 20), data_before);
    EXPECT_EQ(FileBytes(lib).hex(0, 2 * 8192 + 20), lib_before);
    // Releases the child from its receive(); its locks end with it.
    holder.send(0);
    EXPECT_EQ(holder.join(), 0);
  }
  // Once the other process has gone, both commands work.
  EXPECT_EQ(c_renamel(3, "NEW"), 1) << status_text();
  EXPECT_EQ(c_deletel("NEW", 2), 1) << status_text();
}

TEST_F(DeleteRename, RenamingALibraryRewritesItsNameAndKeepsItsNumber) {
  const std::string old_path = sysvol_.library("PAY", {.number = 5, .index_key = 20});
  const ino_t ino = inode(old_path);
  ASSERT_EQ(c_doplib(3, "PAY"), 1);
  ASSERT_EQ(c_renamel(3, "WAGES"), 1) << status_text();
  // The number link keeps its name, and the inode checks below show that the file was renamed in
  // place, not copied.
  EXPECT_EQ(sysvol_.entries(), (Names{".5.lib", "wages.lib"}));
  EXPECT_EQ(inode(sysvol("wages.lib")), ino);
  EXPECT_EQ(inode(sysvol(".5.lib")), ino);
  const FileBytes bytes(sysvol("wages.lib"));
  // The name is at offset 5 of the header, 768 + 5 = 773, and at offset 5 of the control area.
  // WAGES is d7 c1 c7 c5 53: the high bit is set on the letters before the last. Both copies have
  // to change together, or the file no longer validates.
  EXPECT_EQ(bytes.hex(773, 8), "d7 c1 c7 c5 53 00 00 00");
  EXPECT_EQ(bytes.hex(2 * 8192 + 5, 8), "d7 c1 c7 c5 53 00 00 00");
  ASSERT_EQ(c_getname(3), 1);
  EXPECT_STREQ(c_key, "WAGES");
  // Looks the library up by number, which must lead to the new name as well.
  c_lib = 5;
  ASSERT_EQ(c_getlibname(), 1);
  EXPECT_STREQ(c_key, "WAGES");
  // The header still agrees with the control area.
  vurn_packet pk{};
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::datafio_validate_file(3)));
}

TEST_F(DeleteRename, RenameRefusals) {
  sysvol_.data_file("CUST", {});
  sysvol_.data_file("ORDERS", {});
  sysvol_.library("PAY", {.number = 5, .index_key = 20});
  ASSERT_EQ(c_opdata(3, "CUST"), 1);
  ASSERT_EQ(c_doplib(4, "PAY"), 1);
  ASSERT_EQ(c_dopvol(5), 1);
  struct Case {
    const char* name;
    int chan;
    const char* new_name;
    int status, errcode;
  };
  // An invalid name gives 2 here, where creating or deleting gives 63; 63 is kept for reserved
  // names and number links. A closed channel also gives 2, so the status alone does not tell these
  // two apart.
  const Case cases[] = {
      {"existing name", 3, "ORDERS", 1, 0},
      {"invalid name", 3, "A%B", 2, 0},
      {"no name", 3, nullptr, 2, 0},
      {"reserved name", 3, ".VOLUME", 63, 0},
      {"library under a number link's name", 4, ".6", 63, 0},
      {"closed channel", 9, "NEW", 2, 0},
      {"channel 32", 32, "NEW", -2, VE_FILE_RANGE},
      {"volume directory channel", 5, "NEW", -2, VE_NOT_PERMITTED},
  };
  const Names names = sysvol_.entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c_renamel(c.chan, c.new_name), 0);
    EXPECT_EQ(c_status, c.status);
    if (c.status == -2) {
      EXPECT_EQ(c_errcode, c.errcode);
    }
    EXPECT_EQ(sysvol_.entries(), names);
  }
  // The channel must still report its old name after the refusals.
  ASSERT_EQ(c_getname(3), 1);
  EXPECT_STREQ(c_key, "CUST");
}

TEST_F(DeleteRename, ATextFileAreaIsRenamedWhileThisProcessProtectsIt) {
  const std::string dir = sysvol_.tfa("TEXT");
  ASSERT_TRUE(testsupport::write_file(dir + "/letter", "dear"));
  sysvol_.tfa("OTHER");
  std::strcpy(c_key, "TEXT");
  ASSERT_EQ(c_opentfa(), 1) << status_text();
  const int tfa = c_tfa;
  ASSERT_EQ(c_doptfa(3), 1) << status_text();
  // Having the area open is not enough: without protection by this process, a rename gets status 7
  // even though nobody else uses it.
  EXPECT_EQ(c_renamel(3, "NOTES"), 0);
  EXPECT_EQ(c_status, 7);
  int lockref = 0;
  ASSERT_EQ(c_protdir(1, tfa, &lockref), 1) << status_text();
  // Protection does not override the check for a name in use, and the refusal leaves the
  // protection in force for the rename that follows.
  EXPECT_EQ(c_renamel(3, "OTHER"), 0);
  EXPECT_EQ(c_status, 1);
  ASSERT_EQ(c_renamel(3, "NOTES"), 1) << status_text();
  EXPECT_EQ(sysvol_.entries(), (Names{"notes.tfa", "other.tfa"}));
  EXPECT_EQ(testsupport::read_file(sysvol("notes.tfa/letter")), "dear");
  // The name is held in two places, the table of open text file areas and the channel, and both
  // must follow the rename.
  ASSERT_EQ(c_systfa(tfa), 1);
  EXPECT_STREQ(c_key, "NOTES");
  ASSERT_EQ(c_getname(3), 1);
  EXPECT_STREQ(c_key, "NOTES");
}

TEST_F(DeleteRename, DeletingATextFileAreaRemovesItsDocumentsAndItsTableEntry) {
  const std::string dir = sysvol_.tfa("TEXT");
  ASSERT_TRUE(testsupport::write_file(dir + "/letter", "dear"));
  // Held by another process: not deletable.
  Child other([](Child::Link& link) {
    std::strcpy(c_key, "TEXT");
    link.send(c_init(1) == 1 && c_opentfa() == 1 ? 1 : 0);
    (void)link.receive();
    c_finish();
  });
  // Waits until the other process has the area open; an earlier delete could succeed.
  ASSERT_EQ(other.receive(), 1);
  EXPECT_EQ(c_deletel("TEXT", 3), 0);
  // For a text file area an open elsewhere is enough to block the delete, with status 7 instead of
  // the 3 of a data file.
  EXPECT_EQ(c_status, 7);
  EXPECT_EQ(testsupport::read_file(dir + "/letter"), "dear");
  other.send(0);
  ASSERT_EQ(other.join(), 0);

  // c_key is the input of c_opentfa. The parent opens the area after the other process has ended,
  // so what remains in use is its own.
  std::strcpy(c_key, "TEXT");
  ASSERT_EQ(c_opentfa(), 1) << status_text();
  const int tfa = c_tfa;
  ASSERT_EQ(c_deletel("TEXT", 3), 1) << status_text();
  EXPECT_TRUE(sysvol_.entries().empty());
  EXPECT_EQ(c_systfa(tfa), 0);  // the table entry is gone
  // -1 means no current text file area; a stale number would point at the deleted one.
  EXPECT_EQ(vurn_work.tfa.number, -1);
}

}  // namespace
