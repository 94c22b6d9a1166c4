/*
 * Tests how several processes share the volume and text file area tables: use counts, protection,
 * recovery from killed processes, look-ups and locking. The fixture logs the test process on and
 * maps both tables, so checks can read the raw entries next to what the calls report. Peer runs a
 * second process against the same tables; the two take turns through signal and wait, which puts
 * each check at a known point. Engine calls give their outcome in a packet, client calls in their
 * return value and the c_ globals, which the next call may overwrite.
 */
#include "vurn/tables/shm_tables.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/lock_probe.h"
#include "tests/support/vurn_fixture.h"
#include "vurn/chan/protect.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/shm_format.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_debug.h"

namespace {

using testsupport::Peer;
using testsupport::TableView;

// Logged on, with the volumes VOLA and VOLB on device 1 and the text file
// area T1 in VOLA.
class SharedTables : public testsupport::LoggedOnTest {
 protected:
  // The directories are made before the logon, and the views come last because the tables they
  // attach to must exist by then.
  void SetUp() override {
    make_volume(1, "vola");
    make_volume(1, "volb");
    std::filesystem::create_directories(device_dir(1) + "/vola/t1.tfa");
    LoggedOnTest::SetUp();
    vols_.emplace(kVolTableKey);
    tfas_.emplace(kTfaTableKey);
  }

  // Opens a volume of device 1; its local number, -1 on failure.
  static int open_volume(const char* name) { return c_opvol(1, name) == 1 ? c_vol : -1; }

  // Takes the slot in the shared table, as c_volslot gives it, not the process's local volume
  // number.
  const vol_entry& entry_of(int slot) { return (*vols_)->entries()[slot]; }
  const tfa_entry& tfa_of(int n) { return (*tfas_)->entries[n]; }

  // Optional because the views can be built only in SetUp, not together with the fixture object.
  std::optional<TableView<vol_table>> vols_;
  std::optional<TableView<tfa_table>> tfas_;
};

// opncnt counts processes, not opens: a second open gives back the same local number and slot and
// leaves the count at 1, so a single close frees the entry.
TEST_F(SharedTables, AProcessCountsOnceHoweverOftenItOpens) {
  const int vol = open_volume("VOLA");
  ASSERT_GE(vol, 0);
  const int slot = c_volslot;
  EXPECT_EQ(open_volume("VOLA"), vol);
  EXPECT_EQ(c_volslot, slot);
  EXPECT_EQ(entry_of(slot).opncnt, 1);
  // The table holds the name in lower case, though it was opened as VOLA.
  EXPECT_EQ(std::string(entry_of(slot).vtname), "vola");
  EXPECT_EQ(entry_of(slot).vtdev, 1);

  vurn_packet pk{};
  vurn::report(pk, vurn::close_volume_entry(vol));
  EXPECT_EQ(pk.pk_status, 0);
  // A zero first name byte marks the entry as free.
  EXPECT_EQ(entry_of(slot).vtname[0], '\0');
  // hivol is one past the highest used slot: with the system volume in slot 0 and VOLA in slot 1,
  // the close brings it down to 1, VOLA's old slot.
  EXPECT_EQ((*vols_)->hivol, slot);  // the top entry went, so the mark came down
}

// Status 20 is a notice, not a refusal: this process's use is gone and its local number freed, and
// only the shared entry stays for the other process.
TEST_F(SharedTables, CloseWhileAnotherProcessHasTheVolumeOpenGives20) {
  const int vol = open_volume("VOLA");
  const int slot = c_volslot;
  Peer other([](Peer& self) {
    ASSERT_EQ(c_init(0), 1);
    ASSERT_EQ(c_opvol(1, "VOLA"), 1);
    self.signal();
    self.wait();
  });
  ASSERT_TRUE(other.wait());
  EXPECT_EQ(entry_of(slot).opncnt, 2);

  vurn_packet pk{};
  vurn::report(pk, vurn::close_volume_entry(vol));
  EXPECT_EQ(pk.pk_status, 20);
  EXPECT_EQ(std::string(entry_of(slot).vtname), "vola");
  // The use that is left is the peer's.
  EXPECT_EQ(entry_of(slot).opncnt, 1);
  EXPECT_EQ(vurn::local_to_global_vol(vol), -1);  // closed for this process all the same
  // The peer sits in its second wait, so it has to be signalled before join or both would wait for
  // each other.
  other.signal();
  EXPECT_EQ(other.join(), 0);
}

// Two different obstacles give two statuses: 6 while another process has the volume open, 3 while
// it only holds a text file area in it. A refused protection leaves vtprot at -1.
TEST_F(SharedTables, ProtectionIsRefusedWhileAnotherProcessUsesTheVolumeOrATfaOfIt) {
  const int vol = open_volume("VOLA");
  const int slot = c_volslot;
  // The peer opens VOLA and its TFA, then closes the volume but keeps the TFA.
  Peer other([](Peer& self) {
    ASSERT_EQ(c_init(0), 1);
    ASSERT_EQ(c_opvol(1, "VOLA"), 1);
    self.signal();
    self.wait();
    // c_opentfa takes no arguments: the name comes from c_key and the volume from c_vol, which
    // c_opvol has just set.
    std::strcpy(c_key, "T1");
    ASSERT_EQ(c_opentfa(), 1);
    vurn_packet pk{};
    vurn::report(pk, vurn::close_volume_entry(c_vol));
    self.signal();
    self.wait();
    // The logoff gives up the peer's text file area; the last protection below depends on it.
    c_finish();
  });
  ASSERT_TRUE(other.wait());
  vurn_packet pk{};
  EXPECT_FALSE(vurn::ok_or_report(pk, vurn::protect_volume_entry(vol)));
  EXPECT_EQ(pk.pk_status, 6);
  EXPECT_EQ(entry_of(slot).vtprot, -1);

  other.signal();
  ASSERT_TRUE(other.wait());
  // Makes sure that the volume's own count no longer stands in the way, so the next refusal can
  // come only from the text file area.
  ASSERT_EQ(entry_of(slot).opncnt, 1);
  pk = vurn_packet{};
  EXPECT_FALSE(vurn::ok_or_report(pk, vurn::protect_volume_entry(vol)));
  EXPECT_EQ(pk.pk_status, 3);
  EXPECT_EQ(entry_of(slot).vtprot, -1);
  other.signal();
  EXPECT_EQ(other.join(), 0);

  // The peer has logged off: nothing stands in the way now.
  pk = vurn_packet{};
  int lockref = -1;
  // The first argument picks the kind of object: 0 for a volume, 1 for a text file area.
  EXPECT_EQ(c_protdir(0, vol, &lockref), 1);
  EXPECT_EQ(lockref, vol);  // the lock reference
  // vtprot holds the process id of the protector, or -1 when there is none.
  EXPECT_EQ(entry_of(slot).vtprot, ::getpid());
}

TEST_F(SharedTables, AVolumeOrTfaProtectedByAnotherProcessCannotBeOpened) {
  Peer other([](Peer& self) {
    ASSERT_EQ(c_init(0), 1);
    ASSERT_EQ(c_opvol(1, "VOLB"), 1);
    vurn_packet pk{};
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::protect_volume_entry(c_vol)));
    ASSERT_EQ(c_opvol(1, "VOLA"), 1);
    // VOLA itself stays unprotected, so the test can open the volume and is refused only at T1.
    ASSERT_EQ(cif_opentfa(c_vol, "T1"), 1);
    int lockref = -1;
    ASSERT_EQ(c_protdir(1, c_tfa, &lockref), 1);
    // Text file area 0 has reference 128, so these references start above the local volume numbers
    // 0 to 127.
    EXPECT_EQ(lockref, 128 + c_tfa);  // the TFA's lock reference
    self.signal();
    self.wait();
  });
  ASSERT_TRUE(other.wait());
  EXPECT_EQ(c_opvol(1, "VOLB"), 0);
  EXPECT_EQ(c_status, 4);
  const int vola = open_volume("VOLA");
  ASSERT_GE(vola, 0);
  EXPECT_EQ(cif_opentfa(vola, "T1"), 0);
  EXPECT_EQ(c_status, 4);
  other.signal();
  EXPECT_EQ(other.join(), 0);
}

TEST_F(SharedTables, TfaProtectionNeedsTheOnlyHold) {
  const int vol = open_volume("VOLA");
  ASSERT_EQ(cif_opentfa(vol, "T1"), 1);
  const int tfa = c_tfa;
  vurn_packet pk{};
  // The next number was never opened here, so the call fails with 63 before any question of other
  // holders arises.
  EXPECT_FALSE(vurn::ok_or_report(pk, vurn::protect_tfa_entry(tfa + 1)));
  EXPECT_EQ(pk.pk_status, 63);  // not held by this process

  Peer other([](Peer& self) {
    ASSERT_EQ(c_init(0), 1);
    ASSERT_EQ(c_opvol(1, "VOLA"), 1);
    ASSERT_EQ(cif_opentfa(c_vol, "T1"), 1);
    self.signal();
    self.wait();
    c_finish();
  });
  ASSERT_TRUE(other.wait());
  // The entry is one for both processes, with a count of 2; protection asks for a count of 1.
  EXPECT_EQ(tfa_of(tfa).tfcnt, 2);
  pk = vurn_packet{};
  EXPECT_FALSE(vurn::ok_or_report(pk, vurn::protect_tfa_entry(tfa)));
  EXPECT_EQ(pk.pk_status, 6);

  // Closing while the peer still holds it: status 10, the entry stays.
  pk = vurn_packet{};
  vurn::report(pk, vurn::close_tfa_entry(tfa));
  EXPECT_EQ(pk.pk_status, 10);
  // As with volumes, the close took effect for this process, and the count of 1 is the peer's.
  EXPECT_EQ(tfa_of(tfa).tfcnt, 1);
  other.signal();
  EXPECT_EQ(other.join(), 0);
  EXPECT_EQ(tfa_of(tfa).tfname[0], '\0');  // the peer's logoff freed it
}

TEST_F(SharedTables, TheVolumeBeyondTheTableIsRefusedAndChangesNothing) {
  // /SYSVOL holds slot 0; 127 more volumes fill the 128 slots.
  for (int i = 1; i < 128; ++i) make_volume(2, "v" + std::to_string(i));
  // The directory exists, so the refusal below is due to the full table and not to a missing
  // volume.
  make_volume(2, "v128");
  for (int i = 1; i < 128; ++i) {
    ASSERT_EQ(c_opvol(2, ("V" + std::to_string(i)).c_str()), 1) << i;
    // Local number 0 is taken by the system volume, so the volumes opened here get 1 to 127 in
    // turn.
    ASSERT_EQ(c_vol, i);
  }
  const std::vector<std::uint8_t> before = testsupport::shm_bytes(kVolTableKey);
  // A value no open gives, to show that a failed open leaves c_vol alone.
  c_vol = -7;
  EXPECT_EQ(c_opvol(2, "V128"), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(c_vol, -7);
  // Compares the whole segment, so a changed count, name or hivol would show as well.
  EXPECT_EQ(testsupport::shm_bytes(kVolTableKey), before);
  // A volume already in the table still opens.
  EXPECT_EQ(c_opvol(2, "V5"), 1);
}

// No process logs on between the kill and the opens below, so the opens themselves must see that
// the protector is dead.
TEST_F(SharedTables, AKilledProtectorHoldsNothing) {
  Peer doomed([](Peer& self) {
    ASSERT_EQ(c_init(0), 1);
    ASSERT_EQ(c_opvol(1, "VOLA"), 1);
    vurn_packet pk{};
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::protect_volume_entry(c_vol)));
    ASSERT_EQ(cif_opentfa(c_vol, "T1"), 1);
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::protect_tfa_entry(c_tfa)));
    self.signal();
    self.wait();
  });
  ASSERT_TRUE(doomed.wait());
  ::kill(doomed.pid(), SIGKILL);
  // join gives 128 plus the signal number for a killed process, so SIGKILL, 9, comes back as 137.
  EXPECT_EQ(doomed.join(), 128 + SIGKILL);

  const int vol = open_volume("VOLA");
  ASSERT_GE(vol, 0) << c_status;
  // The dead process's use is gone from the count too; only the test's own is left.
  EXPECT_EQ(entry_of(c_volslot).opncnt, 1);
  ASSERT_EQ(cif_opentfa(vol, "T1"), 1) << c_status;
  EXPECT_EQ(tfa_of(c_tfa).tfcnt, 1);
  vurn_packet pk{};
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::protect_tfa_entry(c_tfa)));
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::unprotect_tfa_entry(c_tfa)));
  // The test still has T1 of this volume open: only other processes' uses stand in the way of
  // protecting a volume.
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::protect_volume_entry(vol))) << int{pk.pk_status};
}

// A process killed by a signal never logs off: what it counted in (the
// system volume, a volume and a text file area it opened) comes free at the
// next logon of any process, which finds every count as before.
TEST_F(SharedTables, AKilledOpenerCountsNoLonger) {
  const int vol = open_volume("VOLA");
  ASSERT_GE(vol, 0);
  const int slot = c_volslot;
  ASSERT_EQ(cif_opentfa(vol, "T1"), 1) << c_status;
  const int tfa = c_tfa;
  // One signal that can be caught and one that cannot; in neither case does the process reach its
  // logoff.
  for (int sig : {SIGSEGV, SIGKILL}) {
    SCOPED_TRACE(sig);
    Peer doomed([](Peer& self) {
      // A core limit of 0 keeps the deliberate SIGSEGV from writing a core file.
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(SIGSEGV, SIG_DFL);  // the fault ends it, whatever handler a sanitizer set
      ASSERT_EQ(c_init(0), 1);
      ASSERT_EQ(c_opvol(1, "VOLA"), 1);
      ASSERT_EQ(cif_opentfa(c_vol, "T1"), 1);
      self.signal();
      self.wait();
    });
    ASSERT_TRUE(doomed.wait());
    // Slot 0 is the system volume, which a logon counts in without an explicit open.
    EXPECT_EQ(entry_of(0).opncnt, 2);
    EXPECT_EQ(entry_of(slot).opncnt, 2);
    EXPECT_EQ(tfa_of(tfa).tfcnt, 2);
    ::kill(doomed.pid(), sig);
    EXPECT_EQ(doomed.join(), 128 + sig);

    // This peer's logon does the clearing. It reads the entries through the test's views, since
    // attached segments stay attached in a child process.
    Peer next([&](Peer& self) {
      ASSERT_EQ(c_init(0), 1);
      EXPECT_EQ(entry_of(0).opncnt, 2) << "this process and the test";
      EXPECT_EQ(entry_of(slot).opncnt, 1);
      EXPECT_EQ(tfa_of(tfa).tfcnt, 1);
      ASSERT_EQ(c_opvol(1, "VOLA"), 1);
      EXPECT_EQ(entry_of(slot).opncnt, 2);
      // c_clvol returns 0 with status 20, yet the close has happened: the count falls from 2 to 1.
      EXPECT_EQ(c_clvol(), 0) << "the test has it open too";
      EXPECT_EQ(c_status, 20);
      EXPECT_EQ(entry_of(slot).opncnt, 1);
      // The logoff comes before the signal, so the counts the test reads afterwards are settled.
      c_finish();
      self.signal();
    });
    ASSERT_TRUE(next.wait());
    EXPECT_EQ(next.join(), 0);
    EXPECT_EQ(entry_of(0).opncnt, 1);
    EXPECT_EQ(entry_of(slot).opncnt, 1);
    EXPECT_EQ(tfa_of(tfa).tfcnt, 1);
  }
  // The test's own uses were never taken for a dead process's.
  vurn_packet pk{};
  // Protection needs the only use, so it would fail here if a dead process were still counted.
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::protect_volume_entry(vol))) << int{pk.pk_status};
}

TEST_F(SharedTables, AReleasedChildTakesOverUsesAndProtections) {
  const int vol = open_volume("VOLA");
  const int slot = c_volslot;
  ASSERT_EQ(cif_opentfa(vol, "T1"), 1);
  const int tfa = c_tfa;
  vurn_packet pk{};
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::protect_volume_entry(vol)));
  const pid_t parent = ::getpid();
  Peer child([&](Peer& self) {
    // The child starts with a copy of its parent's work area, so it must put in its own process id
    // before it takes anything over.
    vurn::vurn_work.pid = ::getpid();
    vurn_packet cpk{};
    vurn::report(cpk, vurn::take_over_uses(parent));
    EXPECT_EQ(cpk.pk_status, 0);
    self.signal();
    self.wait();
  });
  ASSERT_TRUE(child.wait());
  // The child's use is added to the parent's, so the count is 2, while the protection, which can
  // have only one holder, moves to the child.
  EXPECT_EQ(entry_of(slot).opncnt, 2);
  EXPECT_EQ(entry_of(slot).vtprot, child.pid());
  EXPECT_EQ(tfa_of(tfa).tfcnt, 2);
  child.signal();
  EXPECT_EQ(child.join(), 0);
}

// Within one command a volume's entry is read once; a change of the table
// by the command itself (a close, an open) makes the next look-up read it
// again, so a local number given to another volume names that one.
TEST_F(SharedTables, ACommandReadsAVolumeOnceUntilItChangesTheTable) {
  const int vol = open_volume("VOLA");
  ASSERT_GE(vol, 0);
  // Lives until the end of the test, so all four steps below count as one command.
  const vurn::VolumeLookupScope command;
  struct Step {
    const char* what;
    int open_before;  // 0 none, 1 close VOLA, 2 open VOLB
    bool found;
    const char* name;
  };
  for (const Step& step : {Step{"first look-up", 0, true, "vola"}, Step{"kept", 0, true, "vola"},
                           Step{"closed by the command", 1, false, ""},
                           Step{"the number given to another volume", 2, true, "volb"}}) {
    SCOPED_TRACE(step.what);
    vurn_packet pk{};
    if (step.open_before == 1) vurn::report(pk, vurn::close_volume_entry(vol));
    if (step.open_before == 2) {
      // VOLB gets the local number that VOLA gave up. An entry kept from the first step would
      // still answer "vola" for it.
      ASSERT_EQ(open_volume("VOLB"), vol) << "the freed number is taken again";
    }
    int device = -1;
    char host[10] = {};
    // Starts as the opposite of the expected answer, so a look-up that never sets it fails.
    bool found = !step.found;
    // A number that is not open is no error: the call succeeds and says so through found.
    ASSERT_TRUE(vurn::volume_of_local(vol, device, host, found).is_ok());
    EXPECT_EQ(found, step.found);
    if (step.found) {
      EXPECT_EQ(std::string(host), step.name);
      EXPECT_EQ(device, 1);
    }
  }
}

// UNPROTECT everything (and with it the end of a process) reads the tables
// only for what the process may protect: what it protected itself, and
// what a released child took over from its parent.
TEST_F(SharedTables, UnprotectEverythingDropsOwnAndTakenOverProtections) {
  const int vol = open_volume("VOLA");
  const int slot = c_volslot;
  ASSERT_EQ(cif_opentfa(vol, "T1"), 1);
  const int tfa = c_tfa;
  vurn_packet pk{};
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::protect_volume_entry(vol)));
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::protect_tfa_entry(tfa)));
  ASSERT_EQ(entry_of(slot).vtprot, ::getpid());
  ASSERT_EQ(tfa_of(tfa).tfprot, ::getpid());
  vurn::report(pk, vurn::unprotect_everything());
  EXPECT_EQ(pk.pk_status, 0);
  EXPECT_EQ(entry_of(slot).vtprot, -1);
  EXPECT_EQ(tfa_of(tfa).tfprot, -1);

  // Protected once more, so that the child has something to take over.
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::protect_volume_entry(vol)));
  const pid_t parent = ::getpid();
  Peer child([&](Peer& self) {
    vurn::vurn_work.pid = ::getpid();
    // As a child that never protected anything itself.
    vurn::vurn_work.shm.protected_volumes = false;
    vurn_packet cpk{};
    vurn::report(cpk, vurn::take_over_uses(parent));
    EXPECT_EQ(cpk.pk_status, 0);
    // The flag was cleared above, so the unprotect that follows works only if the takeover records
    // that there is a protection to drop.
    EXPECT_EQ(entry_of(slot).vtprot, ::getpid());
    vurn::report(cpk, vurn::unprotect_everything());
    EXPECT_EQ(cpk.pk_status, 0);
    EXPECT_EQ(entry_of(slot).vtprot, -1);
    self.signal();
    self.wait();
  });
  ASSERT_TRUE(child.wait());
  EXPECT_EQ(entry_of(slot).vtprot, -1);
  child.signal();
  EXPECT_EQ(child.join(), 0);
}

TEST_F(SharedTables, SystvolAndSystfaNameWhatIsOpen) {
  const int vol = open_volume("VOLA");
  const int slot = c_volslot;
  ASSERT_EQ(cif_opentfa(vol, "T1"), 1);
  const int tfa = c_tfa;

  // c_systvol takes a local number and c_systvol_slot a table slot. Both overwrite c_vol with the
  // device, which is why the local number is kept in vol.
  ASSERT_EQ(c_systvol(vol), 1);
  EXPECT_EQ(c_vol, 1);  // the device
  EXPECT_STREQ(c_key, "VOLA");
  EXPECT_EQ(c_volslot, slot);
  ASSERT_EQ(c_systvol_slot(0), 1);
  EXPECT_EQ(c_vol, 0);
  // The table holds this name as "%sysvol"; the caller sees it with a slash and in capitals.
  EXPECT_STREQ(c_key, "/SYSVOL");
  ASSERT_EQ(c_systfa(tfa), 1);
  // Here c_vol is the local volume number, not the device as after c_systvol.
  EXPECT_EQ(c_vol, vol);
  EXPECT_STREQ(c_key, "T1");

  // One number inside the range but not open, and one just beyond each end.
  for (int bad : {vol + 1, -1, 128}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(c_systvol(bad), 0);
    EXPECT_EQ(c_status, 1);
  }
  EXPECT_EQ(c_systvol_slot(128), 0);
  EXPECT_EQ(c_systfa(tfa + 1), 0);
  EXPECT_EQ(c_status, 1);
}

// Any member of the group can write the tables. A name set there must not
// lead another process's create outside the volume, or outside the tree.
TEST_F(SharedTables, ANameChangedInTheTableIsNoPathOutsideTheVolume) {
  const std::string outside = sandbox_.path("o");  // where "../../o" leads from a device
  std::filesystem::create_directories(outside);
  const int vol = open_volume("VOLA");
  ASSERT_GE(vol, 0);
  const int slot = c_volslot;
  // Written straight through the mapped view, as another process attached to the table could do.
  vol_entry& entry = (*vols_)->entries()[slot];
  const std::uint8_t control[3] = {0, 0, 7};
  for (const char* planted : {"../../o", "..", "vola/../", "a/b"}) {
    SCOPED_TRACE(planted);
    // The whole field is cleared first, so a shorter name such as ".." keeps no tail of the longer
    // one before it.
    std::memset(entry.vtname, 0, sizeof entry.vtname);
    std::memcpy(entry.vtname, planted, std::strlen(planted));
    EXPECT_EQ(cif_createl(0, 0, vol, "NEWLIB", 4, 1, control), 0);
    EXPECT_EQ(c_status, 5) << "the volume counts as not open";
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_EQ(c_systvol(vol), 0);
  }
  std::strcpy(entry.vtname, "vola");
  // The same call works once the name is restored, so the refusals above came from the name alone.
  EXPECT_EQ(cif_createl(0, 0, vol, "NEWLIB", 4, 1, control), 1) << "c_status " << c_status;
  EXPECT_TRUE(std::filesystem::is_empty(outside));

  ASSERT_EQ(cif_opentfa(vol, "T1"), 1);
  tfa_entry& tfa = (*tfas_)->entries[c_tfa];
  // Six bytes: the five characters and the closing zero.
  std::memcpy(tfa.tfname, "../t1", 6);
  EXPECT_EQ(c_systfa(c_tfa), 0);
  EXPECT_EQ(cif_doptfa(5, c_tfa), 0);
  EXPECT_EQ(c_status, 1);
}

TEST_F(SharedTables, AnUpdateHoldsSignalsAndShowsInShmUpdate) {
  struct Case {
    int user;
    bool holds;
  };
  // With user 0 an update holds the signals back; with user 80000 it takes the lock but leaves the
  // mask alone.
  for (const Case c : {Case{0, true}, Case{80000, false}}) {
    SCOPED_TRACE(c.user);
    ASSERT_EQ(c_init(c.user), 1);
    const int fd = vurn::vurn_work.shm.vol_lock.fd;
    EXPECT_EQ(c_shm_update(), 0);
    EXPECT_EQ(c_status, 1);

    vurn_packet pk{};
    // The lock is taken twice because updates nest: only the release that matches the first one
    // ends the update and lets the signals through again.
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::table_write_lock(fd, true)));
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::table_write_lock(fd, true)));
    sigset_t mask;
    // With a null set the call changes nothing and only reads the mask.
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGUSR2) == 1, c.holds);
    EXPECT_EQ(sigismember(&mask, SIGALRM) == 1, c.holds);
    EXPECT_EQ(c_shm_update(), 1);

    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::table_write_lock(fd, false)));
    EXPECT_EQ(c_shm_update(), 1);  // still inside the outer update
    ASSERT_TRUE(vurn::ok_or_report(pk, vurn::table_write_lock(fd, false)));
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGUSR2));
    EXPECT_EQ(c_shm_update(), 0);

    // One release more than was taken is reported as an error, so the depth never goes below zero.
    EXPECT_FALSE(vurn::ok_or_report(pk, vurn::table_write_lock(fd, false)));
    EXPECT_EQ(pk.pk_status, -2);
    EXPECT_EQ(pk.pk_code, VE_SHM_LOCK_UNDERFLOW);
  }
}

TEST_F(SharedTables, AnotherProcessWaitsForTheWriteLock) {
  vurn_packet pk{};
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::table_write_lock(vurn::vurn_work.shm.vol_lock.fd, true)));
  Peer other([](Peer& self) {
    ASSERT_EQ(c_init(0), 1);  // waits until the test releases the lock
    self.signal();
  });
  // Returns once the peer is seen waiting for the lock, so the next check does not pass merely
  // because the peer has not got that far.
  ASSERT_TRUE(testsupport::await_lock_waiter(other.pid()));
  // 0 means that the child exists and has not ended.
  EXPECT_EQ(::waitpid(other.pid(), nullptr, WNOHANG), 0);
  ASSERT_TRUE(vurn::ok_or_report(pk, vurn::table_write_lock(vurn::vurn_work.shm.vol_lock.fd, false)));
  EXPECT_TRUE(other.wait());
  EXPECT_EQ(other.join(), 0);
}

TEST_F(SharedTables, LockFilesAreMadeForTheGroup) {
  for (const char* name : {"/tmp/.vurn_vol_lock", "/tmp/.vurn_tfa_lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat((sandbox_.kwe() + name).c_str(), &st), 0) << name;
    // The exact mode matters: under a umask of 022 a plain create with 0660 would give 0640 and
    // shut the group out of writing.
    EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
  }
}

TEST_F(SharedTables, DebugCheckReportsADamagedEntryAndDumpsTheTablesOnce) {
  const std::string log = sandbox_.path("debug_voltbl");
  vurn::debug_voltbl_path = log.c_str();
  ::setenv("KWE_DEBUG_VOLTBL", "1", 1);
  ASSERT_EQ(c_init(0), 1);
  ASSERT_GE(open_volume("VOLA"), 0);
  EXPECT_EQ(testsupport::read_file(log), "");  // a sound table gives no findings

  (*vols_)->entries()[0].vtdev = 40;
  // The check only reports: the open succeeds in spite of the damaged entry.
  ASSERT_GE(open_volume("VOLB"), 0);
  const std::string text = testsupport::read_file(log);
  const std::string pid = std::to_string(::getpid());
  // rfind from position 0 tests whether the text starts with this line.
  EXPECT_EQ(text.rfind("pid " + pid + " at ", 0), 0u);
  // The dump is taken at the start of the open, so VOLB is not in it yet.
  EXPECT_NE(text.find("\ninvalid device: global volid=0, vtdev=40\n"
                      "Errors detected at begin openvol_ma, dumping volume tables\n"
                      "GLOBAL VOLUME TABLE\n"
                      " slot     volume device  count protect pid\n"
                      "    0    %sysvol     40      1          -1\n"
                      "    1       vola      1      1          -1\n"),
            std::string::npos)
      << text;
  // Each line maps a local number to its slot, with -1 for a number not in use.
  EXPECT_NE(text.find("\nLOCAL VOLUME TABLE\n  0: 0\n  1: 1\n  2: -1\n"), std::string::npos);
  EXPECT_NE(text.find("---- End of output for pid " + pid + " ----\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // Unlike the lock files, the log is for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Checking has stopped: the damage is not reported again.
  ASSERT_EQ(c_opvol(1, "VOLA"), 1);
  // Device 40 is still in the table at this point, so only the stopped checking explains the
  // unchanged log.
  EXPECT_EQ(testsupport::read_file(log), text);
  (*vols_)->entries()[0].vtdev = 0;
}

}  // namespace
