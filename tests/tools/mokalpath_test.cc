// The data-tree checker against real trees: the program for names, owners
// and modes, control areas, the verifier, text file areas and links; the
// walk in this process for the library pass's table of cases and for the
// crash points of its repairs.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/account_view.h"
#include "tests/support/crash_points.h"
#include "tests/support/data_tree.h"
#include "tests/support/sandbox.h"
#include "tests/support/tallyd_server.h"
#include "tools/mokalpath/report.h"
#include "tools/mokalpath/tree_names.h"
#include "tools/mokalpath/tree_walk.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/library_codec.h"
#include "vurn/format/tree_modes.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/names.h"
#include "vurn/tables/shm_create.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LibrarySpec;
using testsupport::read_file;

// The ids reports compare with when the account "mokal" is missing, and the
// account the fix tests bind-mount into their own passwd file.
constexpr uid_t kDefaultUid = 500;
constexpr gid_t kDefaultGid = 100;
// These ids differ from 500/100 and from root's 0, so an entry that carries them after a fix run
// can only have got them from the account, not from the default or from the process that built the
// tree.
constexpr uid_t kAccountUid = 4242;
constexpr gid_t kAccountGid = 4343;

// The status stays -1 until the child has been waited for. 120, 121 and 127 come from the child's
// own setup steps in run(), not from mokalpath.
struct Outcome {
  int status = -1;
  std::string out, err;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each hit, so overlapping hits count as well: "aa" occurs
// twice in "aaa". With "\n" as the part it gives the number of lines.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What can change of an entry: mode, owner, inode, link count and bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  // Directories wait on an explicit stack. Their order does not matter, because the map sorts by
  // path. The root itself gets no entry, only what lies below it.
  std::vector<std::string> todo{root};
  while (!todo.empty()) {
    const std::string dir = todo.back();
    todo.pop_back();
    std::error_code ec;
    // With an error code, a directory that cannot be opened gives an empty range, so it adds
    // nothing instead of throwing.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      const std::string path = e.path().string();
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                          std::to_string(st.st_gid) + " " + std::to_string(st.st_ino) + " " +
                          std::to_string(st.st_nlink) + " ";
      // Only regular files are read. Opening a pipe here could block, and a link is recorded by
      // its target text, so a change behind the link does not show as a change of the tree.
      if (S_ISREG(st.st_mode)) state += std::to_string(std::hash<std::string>{}(read_file(path)));
      if (S_ISLNK(st.st_mode)) state += fs::read_symlink(path, ec).string();
      // The mode comes from lstat, so a link to a directory does not count as one and the walk
      // stays inside the root.
      if (S_ISDIR(st.st_mode)) todo.push_back(path);
      out[path] = state;
    }
  }
  return out;
}

// Gives `root` and every entry below it (not links) the owner and the modes
// of the installation: the tree a clean run reports nothing about.
void settle(const std::string& root, uid_t uid, gid_t gid) {
  // A failed ASSERT in this helper records the failure and returns from settle only; the calling
  // test goes on.
  ASSERT_EQ(::chown(root.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(root.c_str(), vurn::kTreeDirMode), 0);
  std::vector<std::string> todo{root};
  while (!todo.empty()) {
    const std::string dir = todo.back();
    todo.pop_back();
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      const std::string path = e.path().string();
      struct stat st {};
      // Links are left out because chmod follows them and would change the target, which may lie
      // outside the tree.
      if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      // Owner first, mode second: chown can clear the set-id bits of a file, so a mode set before
      // it might not last.
      ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
      const bool is_dir = S_ISDIR(st.st_mode);
      ASSERT_EQ(::chmod(path.c_str(), is_dir ? vurn::kTreeDirMode : vurn::kElementFileMode), 0) << path;
      if (is_dir) todo.push_back(path);
    }
  }
}

// Gives the permission and set-id bits of the entry itself, without following a link. A missing
// entry gives 0, the same as a file with no bits set.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// ---- Program runs ------------------------------------------------------------

class MokalpathTest : public testsupport::SandboxTest {
 protected:
  // create_shm_ma has to succeed before a test body runs mokalpath. TearDown also runs after a
  // skip or a failed ASSERT here, so remove_shm_ma is reached on those paths too.
  void SetUp() override {
    ASSERT_EQ(create_shm_ma(-1), 0);
    sysvol_ = tree_.volume(0, "/SYSVOL");
    // Most runs see no account "mokal": where the host has one, only a
    // mount namespace can hide it.
    const pid_t probe = testsupport::run_in_child(
        [this] { return testsupport::enter_account_view(sandbox_.root(), "mokal", std::nullopt) ? 0 : 1; });
    // The probe only enters the account view and exits, so a host that cannot hide the account
    // skips the whole test here instead of failing in the middle of it.
    if (testsupport::wait_child(probe) != 0)
      GTEST_SKIP() << "the host has an account \"mokal\" and no mount namespace can hide it";
  }
  void TearDown() override { remove_shm_ma(); }

  // Runs mokalpath with `args` in the sandbox root, in a child that sees
  // the account "mokal" with `account`'s ids, or no such account; `before`
  // runs in the child just before (false: the child ends with status 120,
  // as it does when the account cannot be shown so).
  Outcome run(std::vector<std::string> args, const std::function<bool()>& before = {},
              std::optional<testsupport::AccountIds> account = std::nullopt) {
    // Output goes to files instead of pipes, so a long report cannot block the child while the
    // parent waits. Each run truncates them, so an Outcome holds the text of one run only.
    const std::string out = sandbox_.path("mokalpath.out"), err = sandbox_.path("mokalpath.err");
    const pid_t pid = testsupport::run_in_child([&] {
      // Both files are opened before `before` may give up root. With mode 0600 another user could
      // not open them, but the open descriptors keep working after setuid.
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (::chdir(sandbox_.root().c_str()) != 0) return 121;
      // The account view comes before `before`, since setting up mounts needs rights that `before`
      // may drop. Status 120 is what SKIP_WITHOUT_NAMESPACES looks for.
      if (!testsupport::enter_account_view(sandbox_.root(), "mokal", account)) return 120;
      if (before && !before()) return 120;
      ::dup2(o, 1);
      ::dup2(e, 2);
      args.insert(args.begin(), "mokalpath");
      // The pointers lead into the strings of `args`, so `args` must not change between this loop
      // and execv. The list has to end with a null pointer.
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv((std::string(MOKAL_BINARY_DIR) + "/tools/mokalpath/mokalpath").c_str(), argv.data());
      // Reached only when execv fails, since a successful one does not return.
      return 127;
    });
    Outcome r;
    r.status = testsupport::wait_child(pid, 120000);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  // A run that sees the account "mokal" (kAccountUid, kAccountGid).
  Outcome run_with_account(std::vector<std::string> args) {
    // No `before` step here: such a run stays root and sees the account with ids that differ from
    // the defaults.
    return run(std::move(args), {}, testsupport::AccountIds{kAccountUid, kAccountGid});
  }
  // Without arguments this is "-f" alone, which runs and repairs all the checks. Pass "-f"
  // together with other switches to narrow it, as the control area test does with "-a".
  Outcome run_fix(std::vector<std::string> args = {"-f"}) { return run_with_account(std::move(args)); }

  std::string data() const { return sandbox_.data(); }

  // Member order matters: the tree is built from sandbox_, which the base class has already
  // constructed.
  testsupport::DataTree tree_{sandbox_.data()};
  // A placeholder that SetUp replaces with the volume "/SYSVOL" on device 0.
  testsupport::Volume sysvol_{""};
};

// A run with the account needs a mount namespace (enter_account_view).
#define SKIP_WITHOUT_NAMESPACES(outcome) \
  if ((outcome).status == 120) GTEST_SKIP() << "no mount namespace with a passwd file of the test's own here"

// A result of -1 means the name is not of that kind. Devices run from 0 to 31 and have one
// spelling each, so "07.device" is refused although its value would be in range.
TEST(MokalpathNames, DevicesVolumesAndElementsByTheOneSuffixTable) {
  struct Case {
    const char* name;
    int device;
  } devices[] = {{"0.device", 0}, {"7.device", 7}, {"31.device", 31}, {"32.device", -1}, {"123.device", -1},
                 {"07.device", -1}, {".device", -1}, {"7.devices", -1}, {"7", -1}};
  for (const Case& c : devices) EXPECT_EQ(mokalpath::device_number(c.name), c.device) << c.name;
  // The limit is 12 characters with the suffix: "CUSTOMER.dat" is 8 + 4 = 12 and passes,
  // "CUSTOMERS.dat" is 13 and fails. A name without a suffix is type 0, and suffixes must be in
  // lower case.
  struct Element {
    const char* name;
    int type;
  } elements[] = {{"CUSTOMER.dat", 2}, {"CUSTOMERS.dat", -1}, {"README", 0}, {"ABCDEFGHIJKL", 0},
                  {"ABCDEFGHIJKLM", -1}, {"work.tmp", 6}, {"work.wrk", -1}, {".7.lib", 4},
                  {"x.tfa", 3}, {"x.res", 1}, {"x.dir", 5}, {"x.", -1}, {"x.DAT", -1}, {"", -1}};
  for (const Element& c : elements) EXPECT_EQ(mokalpath::element_type(c.name), c.type) << c.name;
  EXPECT_TRUE(mokalpath::is_volume_name("%sysvol"));
  // This name has nine characters and is refused. The walk test below reports a directory of the
  // same name as foreign.
  EXPECT_FALSE(mokalpath::is_volume_name("ninechars"));
}

TEST_F(MokalpathTest, ForeignNamesAreReportedAndElementsPassSilently) {
  sysvol_.data_file("CUSTOMER", {});
  sysvol_.data_file("CUSTOMERS", {});  // 13 characters with ".dat"
  // In a volume, a name without a suffix is a valid element, so this file gives no report line.
  // The two files named "stray" higher up do, because only device directories belong in the root
  // and only volumes in a device.
  testsupport::write_sector_file(sysvol_.dir() + "/readme", 0);
  sysvol_.work_file("SCRATCH", 1);
  testsupport::write_sector_file(sysvol_.dir() + "/old.wrk", 0);
  fs::create_directories(sysvol_.dir() + "/notes");
  tree_.volume(7, "VOL7").data_file("OTHER", {});
  fs::create_directories(data() + "/32.device/vol");
  fs::create_directories(data() + "/123.device");
  fs::create_directories(tree_.device(0) + "/ninechars");
  testsupport::write_sector_file(tree_.device(0) + "/stray", 0);
  testsupport::write_sector_file(data() + "/stray", 0);
  // The name would pass as a data file. It is reported because the entry is a link, whatever the
  // link points at.
  fs::create_symlink("/etc/passwd", sysvol_.dir() + "/link.dat");
  settle(data(), kDefaultUid, kDefaultGid);
  const Outcome r = run({"-c"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string sys = sysvol_.dir();
  // The whole text is compared, so the order counts as well: the foreign entries of a level come
  // sorted by name, the root first, then device 0, then its volume. "123.device" sorts before
  // "32.device" because names compare as text, not as numbers.
  EXPECT_EQ(r.out, "Non-Mokal Directory: " + data() + "/123.device\n" +
                       "Non-Mokal Directory: " + data() + "/32.device\n" +
                       "Non-Mokal File     : " + data() + "/stray\n" +
                       "Non-Mokal Directory: " + tree_.device(0) + "/ninechars\n" +
                       "Non-Mokal File     : " + tree_.device(0) + "/stray\n" +
                       "Non-Mokal File     : " + sys + "/customers.dat\n" +
                       "Non-Mokal File     : " + sys + "/link.dat\n" +
                       "Non-Mokal Directory: " + sys + "/notes\n" +
                       "Non-Mokal File     : " + sys + "/old.wrk\n");
  EXPECT_TRUE(contains(r.err, "Warning: 'mokal' not in passwd file, using default owner/group id (500/100)\n"));
  // Device 7 was walked: its volume's foreign entries are seen too.
  fs::create_directories(tree_.device(7) + "/vol7/stray.dir.x");
  EXPECT_TRUE(contains(run({"-c"}).out, "Non-Mokal Directory: " + tree_.device(7) + "/vol7/stray.dir.x\n"));
}

TEST_F(MokalpathTest, OwnersAndModesAreReportedByTheirOwnLines) {
  const std::string sys = sysvol_.dir();
  const std::string wrong_lock = sysvol_.data_file("OPEN", {});
  const std::string wrong_mode = sysvol_.data_file("GROUP", {});
  const std::string right = sysvol_.data_file("RIGHT", {});
  const std::string foreign_owner = sysvol_.work_file("THEIRS", 1);
  const std::string area = sysvol_.tfa("DOCS");
  settle(data(), kDefaultUid, kDefaultGid);
  // The damage is done after settle, which would undo it. 0666 lacks the set-group-ID bit and gets
  // the "permissions/locking" line; 02644 has that bit but wrong read and write bits, and gets the
  // plain line with its octal mode.
  ASSERT_EQ(::chmod(wrong_lock.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(wrong_mode.c_str(), 02644), 0);
  ASSERT_EQ(::chmod(area.c_str(), 0755), 0);
  ASSERT_EQ(::lchown(foreign_owner.c_str(), 0, 0), 0);
  // A document as the library makes it, under the installation's umask.
  const pid_t maker = testsupport::run_in_child([&] {
    ::umask(vurn::kInstallationUmask);
    char path[kElempathBufferSize];
    // Each call depends on the one before it: session, volume, area, then document. They return 1
    // on success, and `path` receives the host path of the new document.
    if (cif_init(2) != 1 || cif_opvol(0, "/SYSVOL") != 1 || cif_opentfa(c_vol, "DOCS") != 1 ||
        cif_createtfile(3, c_tfa, 1, "Letter", path) != 1)
      return 1;
    cif_finish();
    // The child gives the file away itself because only it knows the path. Left with the creator's
    // owner, the document would add a "Non-Mokal Owner" line to the exact output below.
    return ::lchown(path, kDefaultUid, kDefaultGid) == 0 ? 0 : 2;
  });
  ASSERT_EQ(testsupport::wait_child(maker), 0);
  // The host name is the document name with its case swapped, so "Letter" is the file "lETTER".
  // The full report below has no line for it, which shows that a report accepts kDocumentMode
  // inside an area.
  ASSERT_EQ(mode_of(area + "/lETTER"), vurn::kDocumentMode);

  const Outcome all = run({});
  EXPECT_EQ(all.status, 0) << all.err;
  // The area appears twice: once as an element of the volume, in the sorted list of its entries,
  // and once as "." when its own directory is walked.
  EXPECT_EQ(all.out, "Incorrect permissions: 0755 " + area + "\n" +
                         "Incorrect permissions: 2644 " + wrong_mode + "\n" +
                         "Incorrect permissions/locking:  " + wrong_lock + "\n" +
                         "Non-Mokal Owner    : " + foreign_owner + "\n" +
                         "Incorrect permissions: 0755 " + area + "/.\n");
  const Outcome perms = run({"-p"});
  // These are the five lines of the full report without the owner line; both kinds of permission
  // line belong to "-p".
  EXPECT_EQ(count_of(perms.out, "\n"), 4) << perms.out;
  EXPECT_FALSE(contains(perms.out, "Non-Mokal"));
  const Outcome owners = run({"-o"});
  EXPECT_EQ(owners.out, "Non-Mokal Owner    : " + foreign_owner + "\n");
}

TEST_F(MokalpathTest, FixSetsTheAccountsOwnerAndTheInstallationsModes) {
  const std::string dat = sysvol_.data_file("CUST", {});
  const std::string area = sysvol_.tfa("DOCS", {{.name = "Memo", .content = "text"}});
  sysvol_.library("PAY", {.number = 3});
  // The whole tree starts out owned by root, so each entry needs its owner changed. The two chmod
  // calls below then add a wrong mode on a file and on a directory.
  settle(data(), 0, 0);
  ASSERT_EQ(::chmod(dat.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(sysvol_.dir().c_str(), 0755), 0);
  const Outcome fixed = run_fix();
  // This has to come before the expectations: without a namespace the program never ran, and the
  // macro's skip leaves the test at this point.
  SKIP_WITHOUT_NAMESPACES(fixed);
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_TRUE(contains(fixed.out, "Ownership fixed  : " + dat + "\n"));
  EXPECT_TRUE(contains(fixed.out, "Permissions fixed: " + dat + "\n"));
  EXPECT_FALSE(contains(fixed.out, "Non-Mokal"));
  // The snapshot serves only as a list of paths, so documents and the index inside the area are
  // checked along with the elements. Owner and mode are read afresh from the disk.
  for (const auto& [path, state] : snapshot(data())) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kAccountUid) << path;
    EXPECT_EQ(st.st_gid, kAccountGid) << path;
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? vurn::kTreeDirMode : vurn::kElementFileMode) << path;
  }
  // Now a report finds nothing.
  const Outcome again = run_with_account({});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  // The warning's absence proves that the run really saw the account and did not compare with the
  // default ids.
  EXPECT_FALSE(contains(again.err, "not in passwd file")) << again.err;
}

TEST_F(MokalpathTest, FixIsRefusedToOtherUsersAndWithoutTheAccount) {
  sysvol_.data_file("CUST", {});
  ::chmod(sysvol_.dir().c_str(), 0755);
  // Taken after the chmod to 0755, so the tree holds something a fix run would change and an equal
  // snapshot at the end means something.
  const auto before = snapshot(data());
  // The group goes first: once setuid has given up root, setgid to another group would fail.
  const Outcome not_root = run({"-f"}, [] { return ::setgid(kDefaultGid) == 0 && ::setuid(kDefaultUid) == 0; });
  EXPECT_EQ(not_root.status, 1);
  // This run sees no account either, yet the text is exactly the message about root, so the user
  // check comes before the account is looked up.
  EXPECT_EQ(not_root.err, "mokalpath: owner must be \"root\" to run in fix mode\n");
  EXPECT_EQ(not_root.out, "");
  const Outcome no_account = run({"-f"});
  EXPECT_EQ(no_account.status, 1);
  EXPECT_TRUE(contains(no_account.err, "mokalpath: 'mokal' not in passwd file, fix mode refused\n"));
  EXPECT_EQ(snapshot(data()), before);
}

TEST_F(MokalpathTest, OldControlAreasAreReportedAndFixedWithTheRealTrackCount) {
  const std::string current = sysvol_.data_file("CURRENT", {.tracks = 4});
  const std::string old = sysvol_.directory("OLD", {.tracks = 2});
  // The control area is the 20 bytes after the last whole track, here at 3 * 8192 = 24576, which
  // makes the file 24596 bytes long.
  const std::uint64_t area = 3 * 8192;  // the file holds 3 whole tracks after growing
  ASSERT_TRUE(testsupport::resize_file(old, area + 20));
  // Bytes 3 and 4 hold the track count, low byte first. It stays at 2 while the file has 3 tracks,
  // so a repair that trusted the stored count would be caught.
  ASSERT_TRUE(testsupport::poke_le16(old, area + 3, 2));
  // Bytes 5 and 6 get a value other than the "fc ff" of a repaired area, and bytes 7 to 19 are
  // filled with 0xAA so that any byte the repair leaves behind shows.
  ASSERT_TRUE(testsupport::poke_le16(old, area + 5, 0x1234));
  for (std::uint64_t b = 7; b < 20; ++b) ASSERT_TRUE(testsupport::poke_byte(old, area + b, 0xAA));
  const std::string bytes_0_2 = testsupport::hex_at(old, area, 3);
  settle(data(), kDefaultUid, kDefaultGid);
  const Outcome report = run({"-a"});
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.out, "Old control area   : " + old + "\n");
  const Outcome fixed = run_fix({"-f", "-a"});
  SKIP_WITHOUT_NAMESPACES(fixed);
  EXPECT_TRUE(contains(fixed.out, "Control area fixed: " + old + "\n"));
  EXPECT_FALSE(contains(fixed.out, "Control area fixed: " + current));
  // Bytes 0 to 2 are kept, the count becomes 3 ("03 00"), then come "fc ff" and 13 zero bytes: 3 +
  // 2 + 2 + 13 = 20.
  EXPECT_EQ(testsupport::hex_at(old, area, 20), bytes_0_2 + " 03 00 fc ff 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // Run without the account. That does no harm, since "-a" alone does not look at owners.
  EXPECT_EQ(run({"-a"}).out, "");
}

TEST_F(MokalpathTest, AControlAreaThatCannotBeReadSkipsTheFileAndFailsTheRun) {
  const std::string empty = sysvol_.data_file("EMPTY", {});
  const std::string whole = sysvol_.data_file("WHOLE", {});
  // Two ways to have no control area: a file with no bytes at all, and one that ends exactly on a
  // track boundary, where a read at 16384 meets the end of the file.
  ASSERT_TRUE(testsupport::resize_file(empty, 0));
  ASSERT_TRUE(testsupport::resize_file(whole, 2 * 8192));
  fs::create_directories(sysvol_.dir() + "/zforeign");  // walked after both
  settle(data(), kDefaultUid, kDefaultGid);
  const Outcome r = run({"-a", "-c"});
  // The failed reads set the exit status, but the walk goes on: the foreign directory that sorts
  // after both files is still reported.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, empty + ": reading EOF control area: "));
  EXPECT_TRUE(contains(r.err, whole + ": reading EOF control area: "));
  EXPECT_TRUE(contains(r.out, "Non-Mokal Directory: " + sysvol_.dir() + "/zforeign\n"));
}

TEST_F(MokalpathTest, TheVerifierGetsEachNameAsOneArgumentAndStopsAfterItsFirstFailure) {
  const std::string odd = sysvol_.dir() + "/`:>x`.dat";  // a shell would run ":>x"
  ASSERT_TRUE(testsupport::write_keyed_file(odd, {}));
  const std::string plain = sysvol_.data_file("PLAIN", {});
  settle(data(), kDefaultUid, kDefaultGid);
  // The log path reaches keyaudit through the environment that mokalpath inherits and passes on.
  const std::string log = sandbox_.path("keyaudit.log");
  ::setenv("KEYAUDIT_LOG", log.c_str(), 1);
  const Outcome ok = run({"-d"});
  EXPECT_EQ(ok.status, 0);
  // Each argument is logged in its own brackets, so a name split into words or altered by a shell
  // would show. The backquote sorts before "p", which puts the odd name first.
  EXPECT_EQ(read_file(log), "[-i][" + odd + "]\n[-i][" + plain + "]\n");
  // A shell would have run the text between the backquotes and created "x" in the working
  // directory, which run() sets to the sandbox root.
  EXPECT_FALSE(fs::exists(sandbox_.path("x")));
  ASSERT_TRUE(testsupport::write_file(log, ""));
  ::setenv("KEYAUDIT_STATUS", "3", 1);
  const Outcome failing = run({"-d"});
  // There are two files to verify and one line in the log: the second call was not made after the
  // first had returned 3.
  EXPECT_EQ(count_of(read_file(log), "\n"), 1);
  EXPECT_EQ(failing.out, " mokalpath: system keyaudit returned error - disable further calls\n");
  // A host without the verifier: a warning, once, and no report line.
  ::unsetenv("KEYAUDIT_STATUS");
  fs::remove(sandbox_.kwe() + "/bin/keyaudit");
  const Outcome none = run({"-d"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(count_of(none.err, "Warning: keyaudit cannot be run, data and directory files are not verified\n"), 1)
      << none.err;
  // The verifier is put back before the fix run. Otherwise an empty log would only show that it
  // was missing.
  fs::create_symlink(std::string(MOKAL_SOURCE_DIR) + "/tests/support/bin/keyaudit", sandbox_.kwe() + "/bin/keyaudit");
  // Fix mode gives it nothing.
  ASSERT_TRUE(testsupport::write_file(log, ""));
  SKIP_WITHOUT_NAMESPACES(run_fix());
  EXPECT_EQ(read_file(log), "");
}

TEST_F(MokalpathTest, TextFileAreasAgainstTheirIndex) {
  const std::string docs = sysvol_.tfa("DOCS", {{.name = "Memo", .content = "m"}, {.name = "Gone", .content = "g"}});
  // The index still lists "Gone" while its file, "gONE" on the host, is deleted. The stray file
  // below is the opposite case: on the disk but not in the index.
  fs::remove(docs + "/gONE");
  ASSERT_TRUE(testsupport::write_file(docs + "/stray", "s"));
  tree_.volume(0, "it's").tfa("AREA");  // no valid volume name
  sysvol_.tfa("A'B");  // no valid area name
  settle(data(), kDefaultUid, kDefaultGid);
  const Outcome r = run({"-c"});
  // Areas that cannot be opened are reported on stderr and do not make the run fail.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\n.tfa.dir file (" + docs + "/Gone):\n does not exist in UNIX directory, run /AREAFIX\n\n"));
  EXPECT_TRUE(contains(r.out, "Non-Mokal File     : " + docs + "/stray\n"));
  EXPECT_FALSE(contains(r.out, "mEMO"));
  // Host names swap the case of volumes too, so volume "it's" is the directory "IT'S". The
  // messages use both forms: the VURN name for the failed open and the host path for the area.
  EXPECT_TRUE(contains(r.err, "mokalpath: unable to open volume it's\nmokalpath: volume does not exist\n"
                              "mokalpath: unable to open TFA (" + tree_.device(0) + "/IT'S/area.tfa)\n"));
  EXPECT_TRUE(contains(r.err, "mokalpath: unable to open tfa A'B\nmokalpath: tfa does not exist\n"
                              "mokalpath: unable to open TFA (" + sysvol_.dir() + "/a'b.tfa)\n"));
  // An area whose index is missing is not made one by a report.
  const std::string bare = sysvol_.dir() + "/bare.tfa";
  fs::create_directories(bare);
  settle(data(), kDefaultUid, kDefaultGid);
  const Outcome without_index = run({"-c"});
  EXPECT_TRUE(contains(without_index.err, "mokalpath: unable to open tfa directory BARE\n"));
  // Opening an area for a report must not create its index as a side effect, for that would hide
  // the finding and change the tree.
  EXPECT_FALSE(fs::exists(bare + "/.tfa.dir"));
}

TEST_F(MokalpathTest, LinksAreNeverFollowedAndAReportChangesNothing) {
  const std::string outside = sandbox_.path("outside");
  ASSERT_TRUE(testsupport::write_file(outside, "not ours"));
  // An unusual mode, unlike those settle gives, so that any chmod through a link would show in the
  // check at the end.
  ASSERT_EQ(::chmod(outside.c_str(), 0604), 0);
  sysvol_.library("PAY", {.number = 3});
  sysvol_.data_file("CUST", {});
  fs::create_symlink(outside, sysvol_.dir() + "/evil.dat");
  fs::create_symlink(outside, sysvol_.dir() + "/.9.lib");
  settle(data(), 0, 0);
  // A messy tree: every kind of finding, and nothing may change without -f.
  ASSERT_EQ(::chmod((sysvol_.dir() + "/cust.dat").c_str(), 0644), 0);
  // PAY loses its number link and DUP then claims the same number 3, so the library pass has a
  // conflict to report as well.
  fs::remove(sysvol_.dir() + "/.3.lib");
  sysvol_.library("DUP", {.number = 3});
  const auto before = snapshot(data());
  const Outcome report = run({});
  // Findings alone do not make a report fail; the status stays 0.
  EXPECT_EQ(report.status, 0);
  EXPECT_TRUE(contains(report.out, "Non-Mokal File     : " + sysvol_.dir() + "/evil.dat\n"));
  EXPECT_TRUE(contains(report.out, "Non-Mokal File     : " + sysvol_.dir() + "/.9.lib\n"));
  // The snapshot holds inode numbers and link counts, so replacing a file by an identical copy
  // would be noticed, not only a change of its bytes.
  EXPECT_EQ(snapshot(data()), before);
  // Fix mode leaves what the links point at alone.
  const Outcome fixed = run_fix();
  SKIP_WITHOUT_NAMESPACES(fixed);
  struct stat st {};
  // stat on the outside path itself: owner, mode and bytes must be as they were, since chown or
  // chmod by a link's name could have reached this file.
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(read_file(outside), "not ours");
  EXPECT_TRUE(fs::is_symlink(sysvol_.dir() + "/evil.dat"));
}

// A member can give a file anywhere on the machine a second name in a
// volume folder, or put a pipe there. Fix mode changes the owner and mode
// of no file that has a name outside its folder, reports it, and waits on
// nothing.
TEST_F(MokalpathTest, FixLeavesFilesWithNamesElsewhereAndPipesAlone) {
  struct Outside {
    const char* name;
    uid_t uid;
    mode_t mode;
  } outside[] = {{"shared", 0, 0666}, {"setuid", 64503, 04755}};
  for (const Outside& o : outside) {
    const std::string path = sandbox_.path(o.name);
    ASSERT_TRUE(testsupport::write_file(path, "theirs"));
    ASSERT_EQ(::chown(path.c_str(), o.uid, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), o.mode), 0);
    // A hard link shares the inode, so changing the owner or mode of the ".dat" name would change
    // the outside file too.
    ASSERT_EQ(::link(path.c_str(), (sysvol_.dir() + "/" + o.name + ".dat").c_str()), 0);
  }
  // Opening a pipe that has no other end can block, so the fix run comes back only if it does not
  // wait on this entry.
  ASSERT_EQ(::mkfifo((sysvol_.dir() + "/pipe.dat").c_str(), 0666), 0);
  sysvol_.library("PAY", {.number = 3});
  settle(data(), 0, 0);
  // settle has just changed the outside files through their second names, so their owners and
  // modes are set once more. The mode follows the owner because chown clears the set-user-ID bit
  // of 04755.
  for (const Outside& o : outside) {
    const std::string path = sandbox_.path(o.name);
    ASSERT_EQ(::chown(path.c_str(), o.uid, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), o.mode), 0);
  }
  const Outcome fixed = run_fix();
  SKIP_WITHOUT_NAMESPACES(fixed);
  for (const Outside& o : outside) {
    SCOPED_TRACE(o.name);
    struct stat st {};
    ASSERT_EQ(::stat(sandbox_.path(o.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, o.uid);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, o.mode);
    // A file left alone is named on stderr, so the refusal is visible to whoever runs the fix.
    EXPECT_TRUE(contains(fixed.err, "failed to modify ownership for " + sysvol_.dir() + "/" + o.name + ".dat"))
        << fixed.err;
  }
  // The library's two names are its own: its owner is set as any other.
  struct stat lib {};
  // The link count is 2 here as well, but ".3.lib" and "pay.lib" both lie in the volume folder. A
  // count above 1 is therefore not enough to refuse a file; what matters is a name outside the
  // folder.
  ASSERT_EQ(::stat((sysvol_.dir() + "/.3.lib").c_str(), &lib), 0);
  EXPECT_EQ(lib.st_uid, kAccountUid);
  EXPECT_EQ(lib.st_mode & 07777, vurn::kElementFileMode);
}

TEST_F(MokalpathTest, UsageManualPageAndIllegalSwitches) {
  const Outcome usage = run({"-?"});
  EXPECT_EQ(usage.status, 0);
  EXPECT_TRUE(usage.out.starts_with("\nUsage : mokalpath -a -c -d -f -h -l -o -p -v -? -D\n\n  -a     : report old"));
  EXPECT_TRUE(usage.out.ends_with("\nDefault operation: report all problems, do not fix\n"));
  const Outcome no_page = run({"-h"});
  EXPECT_EQ(no_page.status, 1);
  EXPECT_EQ(no_page.err, "mokalpath: HELP manual page not found\n");
  fs::create_directories(sandbox_.kwe() + "/man");
  ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/man/mokalpath.man", "MOKALPATH(1)\n"));
  const Outcome page = run({"-h"});
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.out, "MOKALPATH(1)\n");
  // A host without pg: the user's PAGER (a command line, the page its own
  // argument), else more, else the page as it is.
  const std::string tools = sandbox_.path("tools"), empty = sandbox_.path("empty");
  fs::create_directories(tools);
  fs::create_directories(empty);
  // The script prints its first argument and shows the second, so the expected "paged --plain:"
  // proves that PAGER was split into words and the page was added as an argument of its own. It
  // calls /bin/cat by full path because PATH holds only the test's directory.
  ASSERT_TRUE(testsupport::write_file(tools + "/pager", "#!/bin/sh\nprintf 'paged %s:' \"$1\"\nexec /bin/cat \"$2\"\n"));
  ASSERT_TRUE(testsupport::write_file(tools + "/more", "#!/bin/sh\nprintf 'more:'\nexec /bin/cat \"$1\"\n"));
  fs::permissions(tools + "/pager", fs::perms::owner_all);
  fs::permissions(tools + "/more", fs::perms::owner_all);
  struct Pager {
    const char* what;
    std::string pager, path, out;  // pager "": PAGER unset
  } pagers[] = {
      {"PAGER", tools + "/pager --plain", tools, "paged --plain:MOKALPATH(1)\n"},
      {"more", "", tools, "more:MOKALPATH(1)\n"},
      {"the page itself", "", empty, "MOKALPATH(1)\n"},
      {"a PAGER that is missing", "absent-pager", empty, "MOKALPATH(1)\n"},
  };
  for (const Pager& p : pagers) {
    SCOPED_TRACE(p.what);
    // The variables are set in the child only, so no case affects the next. The program itself is
    // started by its full path and does not depend on this PATH.
    const Outcome paged = run({"-h"}, [&] {
      return ::setenv("PATH", p.path.c_str(), 1) == 0 &&
             (p.pager.empty() ? ::unsetenv("PAGER") : ::setenv("PAGER", p.pager.c_str(), 1)) == 0;
    });
    EXPECT_EQ(paged.status, 0);
    EXPECT_EQ(paged.out, p.out);
  }
  settle(data(), kDefaultUid, kDefaultGid);
  // An unknown switch gives a message, but the remaining switches still take effect and the status
  // stays 0.
  const Outcome odd = run({"-x", "-c"});
  EXPECT_EQ(odd.status, 0);
  EXPECT_TRUE(contains(odd.err, "mokalpath: illegal command line switch\n"));
  // The root and the logon.
  const Outcome default_root = run({"-c"}, [] { return ::unsetenv("MOKALPATH") == 0; });
  EXPECT_TRUE(contains(default_root.err, "Warning: 'MOKALPATH' is not defined, using default '/pelvorn/data'\n"));
  // On a host that has the default directory the outcome depends on its contents, so only the
  // warning above is checked there.
  if (!fs::exists("/pelvorn/data")) {
    EXPECT_EQ(default_root.status, 1);
    EXPECT_TRUE(contains(default_root.err, "Open $MOKALPATH directory (/pelvorn/data) failed: "));
  }
  // Without its directory the volume "/SYSVOL" is gone and the logon fails. It is renamed and not
  // deleted so that the verbose run below gets it back.
  fs::rename(sysvol_.dir(), tree_.device(0) + "/elsewhere");
  const Outcome no_logon = run({"-c"});
  EXPECT_EQ(no_logon.status, 1);
  EXPECT_TRUE(contains(no_logon.err, "mokalpath: failed starting VURN\n"));
  fs::rename(tree_.device(0) + "/elsewhere", sysvol_.dir());
  const Outcome verbose = run({"-v", "-c"});
  EXPECT_TRUE(contains(verbose.out, "\n\nMokal Volume Directory : " + sysvol_.dir() + "\n" + std::string(58, '=') + "\n"));
}

// ---- The library pass, walked in this process -----------------------------

// What a library file holds besides the numbers and names a repair may
// rewrite: its programs, kept by every repair.
std::string program_bytes(const std::string& path) {
  // Clears the number and the name in both control areas, so that two files compare equal when
  // their remaining bytes do. This lets the tests recognise a library after a repair has renamed
  // or renumbered it.
  std::string bytes = read_file(path);
  if (bytes.size() < 1024 + 20) return bytes;
  // Integer division drops the trailing area: a file of 24596 bytes gives 24596 / 8192 * 8192 =
  // 24576, where the area at the end begins.
  const std::size_t area = bytes.size() / 8192 * 8192;
  // The front copy starts at 768, so its number is byte 768 + 2 = 770 and its name the 8 bytes
  // from 768 + 5 = 773. The copy at the end has the same offsets from `area`.
  for (std::size_t b : {std::size_t{770}, area + 2}) bytes[b] = 0;
  for (std::size_t b = 0; b < 8; ++b) bytes[773 + b] = bytes[area + 5 + b] = 0;
  return bytes;
}

// One directory entry as read from the disk. The number and name are stored twice, in the front
// control area and in the one at the end, and both are kept here so that a test can see them
// disagree.
struct LibraryFile {
  std::string name;
  int number = -1;
  int eof_number = -1;
  std::string eof_name;
  ino_t ino = 0;
  nlink_t nlink = 0;
};

// The regular ".lib" files of a directory with their control areas; the
// symbolic links among the ".lib" names.
std::map<std::string, LibraryFile> library_files(const std::string& dir, std::set<std::string>* links = nullptr) {
  // Keyed by host name, so a library with a named file and a number link appears twice, with the
  // same inode.
  std::map<std::string, LibraryFile> out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string host = e.path().filename().string();
    if (!host.ends_with(".lib")) continue;
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    // Links are only collected by name. Reading one would give its target's bytes and make it look
    // like a library file of its own.
    if (S_ISLNK(st.st_mode)) {
      if (links != nullptr) links->insert(host);
      continue;
    }
    const std::string bytes = read_file(e.path().string());
    // A file too short to hold both control areas is left out of the map, so callers see it as
    // absent.
    if (bytes.size() < 1024 + 20) continue;
    const std::size_t area = bytes.size() / 8192 * 8192;
    std::array<std::byte, vurn::kLibInfoSize> info{};
    std::memcpy(info.data(), bytes.data() + 768, info.size());
    vurn::lib_control_area eof;
    (void)vurn::lib_control_area::decode(std::as_bytes(std::span(bytes.data() + area, 20)), eof);
    const vurn::library_info li = vurn::library_info::decode(info);
    // Eight characters of name and the terminating zero.
    char name[9], eof_name[9];
    vurn::lib_name_text(li.name, name);
    vurn::lib_name_text(eof.name, eof_name);
    out[host] = {name, li.control[2], eof.control[2], eof_name, st.st_ino, st.st_nlink};
  }
  return out;
}

// Every library of the directory under its named file and its number link,
// one file with two links, names and numbers agreeing.
void expect_fully_linked(const std::string& dir) {
  std::set<std::string> links;
  // An empty map would pass, so callers pair this with a check that no library was lost.
  const auto files = library_files(dir, &links);
  EXPECT_TRUE(links.empty());
  for (const auto& [host, f] : files) {
    SCOPED_TRACE(host);
    EXPECT_EQ(f.number, f.eof_number);
    EXPECT_EQ(f.name, f.eof_name);
    // With exactly two links, and both expected names found on this inode below, the file has no
    // third name anywhere and `host` is one of the two.
    EXPECT_EQ(f.nlink, 2u);
    const std::string number_link = "." + std::to_string(f.number) + ".lib";
    char named[16];
    // Turns the internal name into the host name, for example "PAY" into "pay" and "/USERLIB" into
    // "%userlib".
    ASSERT_TRUE(vurn::name_to_hostname(f.name.c_str(), named));
    for (const std::string& want : {number_link, std::string(named) + ".lib"}) {
      const auto it = files.find(want);
      ASSERT_NE(it, files.end()) << want;
      EXPECT_EQ(it->second.ino, f.ino) << want;
    }
  }
}

// Runs Report and TreeWalk directly, without the program, its switches or the account "mokal". The
// ids given to the walk are those of this process, and the tests settle their trees to the same
// ids.
class LibraryPassTest : public testsupport::SandboxTest {
 protected:
  void SetUp() override { vol_ = tree_.volume(0, "/SYSVOL"); }

  // The walk with report bit 0x10 (the library pass) as this process's
  // user; its report.
  std::string pass(bool fix) {
    // One temporary file takes both streams of the report, so messages meant for stderr are part
    // of the returned text as well.
    std::FILE* out = std::tmpfile();
    {
      // The block ends the walk and the report before the text is read back.
      mokalpath::Report report(mokalpath::kReportLibraries, fix, false, out, out);
      mokalpath::TreeWalk walk(report, {::geteuid(), ::getegid()}, false);
      // walk_root has to come first, and walk_devices then goes through what it opened.
      EXPECT_TRUE(walk.walk_root(sandbox_.data()));
      walk.walk_devices();
    }
    std::fflush(out);
    // A stream that was written must be flushed or repositioned before it is read, and reading has
    // to start at the beginning.
    std::rewind(out);
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
    std::fclose(out);
    return text;
  }

  std::string at(const std::string& host) const { return vol_.dir() + "/" + host; }
  // A second, byte-equal file in place of a hard link.
  void make_copy(const std::string& host) {
    // The bytes are read before the name is removed. The new file has its own inode, and the file
    // it was linked to is left with one name fewer.
    const std::string bytes = read_file(at(host));
    fs::remove(at(host));
    ASSERT_TRUE(testsupport::write_file(at(host), bytes));
  }

  testsupport::DataTree tree_{sandbox_.data()};
  testsupport::Volume vol_{""};
};

TEST_F(LibraryPassTest, ProblemsReportedAndRepairedAsOneTable) {
  // One damaged state of the volume. `build` starts from a fresh volume, and "{dir}" in the
  // expected texts stands for the volume's directory.
  struct Case {
    const char* name;
    std::function<void()> build;
    std::vector<std::string> report;   // texts the report must hold
    std::vector<std::string> repairs;  // texts the fix run must print
    bool fully_linked;                 // after -f
    // Follows fully_linked unless a case sets it. The /SYSLIB case does: its links are in order,
    // but the warning about the name stays, because a fix run does not change it.
    bool clean_after = fully_linked;   // and a report then finds nothing
  } cases[] = {
      {"the only library is /USERLIB with number 5",
       [this] {
         vol_.library("/USERLIB", {.number = 5});
         // Two faults at once: the number is not the 63 that /USERLIB must have, and the number
         // link is missing. One fix run has to settle both.
         fs::remove(at(".5.lib"));
       },
       {"Integrity Error    : {dir}/%userlib.lib\n\n    Incorrect internal number for /USERLIB library (5).\n\n",
        "    LIBRARY file does not have link.\n"},
       {"Re-assigning internal library number from 5 to 63", "Link created for LIBRARY file."},
       true},
      {"number links 3 and 4 of one file numbered 3",
       [this] {
         vol_.library("PAY", {.number = 3});
         fs::create_hard_link(at(".3.lib"), at(".4.lib"));
       },
       {"    To many LIBRARY files using same number:\n\n    {dir}/.3.lib\n    {dir}/.4.lib\n    {dir}/pay.lib\n\n"},
       {"Library Repair   : {dir}/.4.lib\n\n    Removed unnecessary library link file.\n\n"},
       true},
      {"a byte-equal copy as number link",
       [this] {
         vol_.library("PAY", {.number = 3});
         // Equal bytes but two inodes. As nothing would be lost, the fix may delete the copy and
         // link the name to the named file.
         make_copy(".3.lib");
       },
       {"Integrity Error    : {dir}/.3.lib\n\n    NUMBER LIBRARY is copy of NAMED LIBRARY (pay.lib), not link.\n\n"},
       {"NUMBER LIBRARY copy removed, link created."},
       true},
      {"a symbolic number link",
       [this] {
         vol_.library("PAY", {.number = 3});
         fs::remove(at(".3.lib"));
         fs::create_symlink("pay.lib", at(".3.lib"));
       },
       {"Integrity Error    : {dir}/.3.lib\n\n    LIBRARY is SYMBOLIC LINK, not HARD LINK.\n\n"},
       {"Converted SYMBOLIC LINK to HARD LINK."},
       true},
      {"a named file under another name",
       [this] {
         vol_.library("PAY", {.number = 3});
         fs::rename(at("pay.lib"), at("payx.lib"));
       },
       {"Integrity Error    : {dir}/payx.lib\n\n    Unix name of LIBRARY doesn't match internal name (PAY).\n\n"},
       {"Library Repair   : {dir}/payx.lib\n\n    Forced unix name of LIBRARY to match internal name.\n\n"},
       true},
      {"a number link under another number",
       [this] {
         vol_.library("PAY", {.number = 3});
         fs::rename(at(".3.lib"), at(".4.lib"));
       },
       {"Integrity Error    : {dir}/.4.lib\n\n    Unix '.nn.lib' name of LIBRARY doesn't match internal number (3).\n\n"},
       {"Forced unix '.nn.lib' LIBRARY name to match internal number."},
       true},
      {"control areas that disagree",
       [this] {
         vol_.library("PAY", {.number = 3});
         // Byte 773 is the first of the name in the front control area. The area at the end still
         // says PAY, and with nothing to tell which is right the fix leaves the file alone.
         ASSERT_TRUE(testsupport::poke_byte(at("pay.lib"), 773, 0xC7));
         fs::remove(at(".3.lib"));
       },
       {"Integrity Error    : {dir}/pay.lib\n\n    Corrupt control area: LIBRARY control areas do not match.\n\n"},
       {"Library Repair   : {dir}/pay.lib\n\n    ** Problem requires manual repair **\n\n"
        "    Corrupt control area: LIBRARY control areas do not match.\n\n"},
       false},
      {"another library in the slot of /SYSLIB",
       [this] { vol_.library("OTHER", {.number = 0}); },
       {"Integrity Warning  : {dir}/.0.lib\n\n    Internal name/number mismatch, LIBRARY should be /SYSLIB.\n\n"},
       {},
       true,
       false},
      {"two different libraries claiming number 3",
       [this] {
         vol_.library("PAY", {.number = 3, .programs = {{1, 2}}});
         vol_.library("GL", {.number = 3, .programs = {{4, 1}}});
         // Number link 3 is tied to PAY, so PAY keeps the number and GL is the one to move. It
         // goes to 1, since slot 0 belongs to /SYSLIB.
         fs::remove(at(".3.lib"));
         fs::create_hard_link(at("pay.lib"), at(".3.lib"));
       },
       {"To many LIBRARY files using same number:"},
       {"Library Repair   : {dir}/gl.lib\n\n    Re-assigning internal library number from 3 to 1\n\n"},
       true},
      {"different libraries of equal size in one slot",
       [this] {
         vol_.library("PAY", {.number = 3, .programs = {{1, 2}}});
         vol_.library("GL", {.number = 3, .programs = {{2, 2}}});
         fs::remove(at(".3.lib"));
         fs::create_hard_link(at("pay.lib"), at(".3.lib"));
         // Now ".3.lib" is the only name PAY has left. The report calls it a copy of gl.lib, but
         // the programs differ, so a fix that removed it would destroy PAY; manual repair is the
         // required outcome.
         fs::remove(at("pay.lib"));
       },
       {"NUMBER LIBRARY is copy of NAMED LIBRARY (gl.lib), not link."},
       {"** Problem requires manual repair **"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty volume, so nothing left over from the last one can take a
    // number or a name.
    fs::remove_all(vol_.dir());
    vol_ = tree_.volume(0, "/SYSVOL");
    c.build();
    settle(sandbox_.data(), ::geteuid(), ::getegid());
    auto expand = [&](std::string text) {
      // Replaces every "{dir}". The loop ends because the directory's own path does not contain
      // that text.
      for (std::size_t p; (p = text.find("{dir}")) != std::string::npos;) text.replace(p, 5, vol_.dir());
      return text;
    };
    std::map<std::string, std::string> programs;
    // Keyed by content, so both names of a library fall into one entry. It is recorded before any
    // repair, as the list of what must survive.
    for (const auto& [host, f] : library_files(vol_.dir())) programs[program_bytes(at(host))] = host;
    const auto before = snapshot(vol_.dir());
    const std::string report = pass(false);
    for (const std::string& text : c.report) EXPECT_TRUE(contains(report, expand(text))) << report;
    EXPECT_EQ(snapshot(vol_.dir()), before);
    const std::string repairs = pass(true);
    for (const std::string& text : c.repairs) EXPECT_TRUE(contains(repairs, expand(text))) << repairs;
    if (c.fully_linked) expect_fully_linked(vol_.dir());
    if (c.clean_after) {
      EXPECT_EQ(pass(false), "");
    }
    // Every library is kept with its programs.
    std::set<std::string> after;
    for (const auto& [host, f] : library_files(vol_.dir())) after.insert(program_bytes(at(host)));
    // Only the content is looked for, not the host name, because several repairs rename files.
    for (const auto& [bytes, host] : programs) EXPECT_TRUE(after.count(bytes)) << "lost " << host;
  }
}

TEST_F(LibraryPassTest, ADumpOfEverySlotWithDashD) {
  vol_.library("PAY", {.number = 3});
  settle(sandbox_.data(), ::geteuid(), ::getegid());
  std::FILE* out = std::tmpfile();
  {
    mokalpath::Report report(mokalpath::kReportLibraries, false, false, out, out);
    // The last argument turns on the dump, which in this tree comes even though there is no
    // problem to report.
    mokalpath::TreeWalk walk(report, {::geteuid(), ::getegid()}, true);
    ASSERT_TRUE(walk.walk_root(sandbox_.data()));
    walk.walk_devices();
  }
  std::rewind(out);
  std::string text(1 << 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  // Slots are printed whether used or not: 64 of them, numbers 0 to 63, the last being the one for
  // /USERLIB.
  EXPECT_EQ(count_of(text, "\n**** LIBRARY SLOT #"), 64);
  EXPECT_TRUE(contains(text, "\n**** LIBRARY SLOT #3\nfull pathname : " + at(".3.lib") +
                                 "\nexternal name : \ninternal name : PAY\nunix filetype : 0x04\n"
                                 "ext. number   : 3\nint. number   : 3\nlink count    : 2\n"));
}

// A kill at any host call of a fix run: every library keeps a name, none
// is lost, and a second run completes the repairs or reports what is left.
TEST_F(LibraryPassTest, AFixKilledAtAnyHostCallLosesNoLibrary) {
  // One library for each kind of damage that a fix can repair, all in one volume. Each holds a
  // different program, because program_bytes clears names and numbers and equal programs would
  // merge in the sets below.
  auto build = [this] {
    fs::remove_all(vol_.dir());
    vol_ = tree_.volume(0, "/SYSVOL");
    vol_.library("/USERLIB", {.number = 5, .programs = {{1, 1}}});
    fs::remove(at(".5.lib"));
    vol_.library("PAY", {.number = 3, .programs = {{2, 1}}});
    fs::create_hard_link(at("pay.lib"), at(".4.lib"));
    vol_.library("CUST", {.number = 7, .programs = {{3, 1}}});
    make_copy(".7.lib");
    vol_.library("STOCK", {.number = 9, .programs = {{4, 1}}});
    fs::remove(at(".9.lib"));
    fs::create_symlink("stock.lib", at(".9.lib"));
    vol_.library("ORD", {.number = 11, .programs = {{5, 1}}});
    fs::rename(at("ord.lib"), at("ordx.lib"));
    vol_.library("GL", {.number = 13, .programs = {{6, 1}}});
    fs::rename(at(".13.lib"), at(".14.lib"));
    vol_.library("AP", {.number = 20, .programs = {{7, 1}}});
    // AP and AR both claim number 20, so the fix must give one of them a new number, which means
    // rewriting a library file and not only its links.
    vol_.library("AR", {.number = 20, .programs = {{8, 1}}});
    settle(sandbox_.data(), ::geteuid(), ::getegid());
  };
  build();
  std::set<std::string> libraries;
  for (const auto& [host, f] : library_files(vol_.dir())) libraries.insert(program_bytes(at(host)));
  // Eight libraries, although the directory has more names than that: links and the copy of CUST
  // have the content of their library and count once.
  ASSERT_EQ(libraries.size(), 8u);

  const std::string log = sandbox_.path("second.out");
  // Here all checks run, not only the library pass, so the crash points include the host calls of
  // the other repairs. The result is false when the root cannot be opened or the report has
  // recorded a failure.
  auto walk = [this](bool fix, std::FILE* out) {
    mokalpath::Report report(mokalpath::kReportAll, fix, false, out, out);
    mokalpath::TreeWalk walk(report, {::geteuid(), ::getegid()}, false);
    if (!walk.walk_root(sandbox_.data())) return false;
    walk.walk_devices();
    return !report.failed();
  };
  const testsupport::CrashPlan fix_run{{}, [&] {
                                          std::FILE* out = std::fopen("/dev/null", "w");
                                          const bool ok = walk(true, out);
                                          std::fclose(out);
                                          return ok;
                                        }};
  // The same fix, but its text goes to a file: the run happens in a child, and the parent needs
  // the text to tell a finished repair from one left for manual work.
  const testsupport::CrashPlan second_run{{}, [&] {
                                             std::FILE* out = std::fopen(log.c_str(), "w");
                                             const bool ok = walk(true, out);
                                             std::fclose(out);
                                             return ok;
                                           }};
  int completed = 0;
  const long calls = testsupport::for_each_crash_point(fix_run, build, [&](long n) {
    SCOPED_TRACE("killed at host call " + std::to_string(n));
    std::set<std::string> reachable;
    for (const auto& [host, f] : library_files(vol_.dir())) reachable.insert(program_bytes(at(host)));
    // Checked before the second run, on the state the kill left behind. Equality works both ways:
    // no library is missing, and no half-written file has appeared under a ".lib" name with other
    // content.
    EXPECT_EQ(reachable, libraries);
    ASSERT_EQ(testsupport::run_in_child(second_run, 0), testsupport::CrashOutcome::kCompleted);
    const std::string second = read_file(log);
    // Some interruptions leave a state that the fix will not decide by itself. That is accepted as
    // long as it says so; in every other case the tree must be fully repaired.
    if (contains(second, "** Problem requires manual repair **")) return;
    expect_fully_linked(vol_.dir());
    ++completed;
  });
  // Guards against a loop that tests next to nothing, as it would if the fix run ended early or
  // found no damage.
  EXPECT_GT(calls, 50);
  // If every crash point ended in manual repair, the loop would pass without one check of a
  // finished tree; this rules that out.
  EXPECT_GT(completed, 0);
}

}  // namespace
