/*
 * Walks the tree from root to devices, volumes and text file areas, checking owner and mode on the
 * way and passing files to the verifier, the control area check or the library pass. walk_root
 * must come first: it collects the device list that walk_devices later consumes. Each level reads
 * a whole directory into a sorted list before judging its entries, and names that fit no rule are
 * reported as foreign.
 */
#include "tools/mokalpath/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/mokalpath/area_index.h"
#include "tools/mokalpath/control_area.h"
#include "tools/mokalpath/lib_pass.h"
#include "tools/mokalpath/examined.h"
#include "tools/mokalpath/tree_names.h"
#include "vurn/format/tree_modes.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/names/element_suffix.h"
#include "vurn/text/tfa_dir.h"
#include "vurn/tree/devvol.h"

namespace mokalpath {
namespace {

constexpr int kLibraryType = 4;
constexpr int kDataType = 2;
constexpr int kDirectoryType = 5;
constexpr std::string_view kLibSuffix = ".lib";

// Expected mode of a file of a volume directory: the mount-point marker is
// made without the locking mode, every other file is an element file.
mode_t volume_file_mode(const std::string& name) {
  return name == vurn::kMountMarker ? vurn::kTreeFileMode : vurn::kElementFileMode;
}

}  // namespace

TreeWalk::TreeWalk(Report& report, TreeOwner owner, bool debug)
    : report_(report), checker_(report, owner), verifier_(report), debug_(debug) {}

// False only when the directory cannot be opened. A read error midway or an entry that cannot be
// examined is reported, and the remaining entries are still returned.
bool TreeWalk::read_dir(const std::string& dir, bool with_dots, std::vector<Seen>& out) {
  out.clear();
  vurn::UniqueDir stream(vurn::sys_opendir(dir.c_str()));
  if (stream.get() == nullptr) return false;
  std::vector<std::string> names;
  for (;;) {
    // Null stands for both the end and an error; errno tells them apart.
    const dirent* entry = vurn::sys_readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) report_.host_error("Open directory (" + dir + ") failed");
      break;
    }
    names.emplace_back(entry->d_name);
  }
  stream.reset();
  std::sort(names.begin(), names.end());
  // Inserted after the sort, so the directory itself and its parent come before any content, even
  // a name that sorts below ".".
  if (with_dots) names.insert(names.begin(), {".", ".."});
  for (const std::string& name : names) {
    Seen seen;
    seen.name = name;
    seen.path = dir + "/" + name;
    // lstat keeps a symbolic link visible as a link, which the volume walk relies on to tell
    // number links from files.
    if (!vurn::sys_lstat(seen.path.c_str(), seen.st)) {
      report_.host_error("STAT ERROR: " + seen.path);
      continue;
    }
    // Depends on verbose alone, so the names appear in fix mode as well.
    if (report_.verbose()) report_.line("%s\n", seen.path.c_str());
    out.push_back(std::move(seen));
  }
  return true;
}

void TreeWalk::heading(const char* title, const std::string& dir) {
  if (report_.verbose()) report_.line("\n\n%s : %s\n%s\n", title, dir.c_str(), std::string(58, '=').c_str());
}

void TreeWalk::foreign(const Seen& entry) {
  if (!report_.reports(kReportForeign)) return;
  if (S_ISDIR(entry.st.st_mode))
    report_.line("Non-Mokal Directory: %s\n", entry.path.c_str());
  else
    report_.line("Non-Mokal File     : %s\n", entry.path.c_str());
}

bool TreeWalk::walk_root(const std::string& root) {
  heading("Mokal Database Directory", root);
  std::vector<Seen> entries;
  if (!read_dir(root, false, entries)) {
    report_.host_error("Open $MOKALPATH directory (" + root + ") failed");
    return false;
  }
  for (const Seen& e : entries) {
    const int device = device_number(e.name);
    // Both conditions count: a regular file called "5.device" is foreign.
    if (S_ISDIR(e.st.st_mode) && device >= 0) {
      checker_.check(e.path, e.st, vurn::kTreeDirMode);
      devices_.emplace_back(e.path, device);
    } else {
      foreign(e);
    }
  }
  return true;
}

void TreeWalk::walk_devices() {
  // The order is that of the names as text, so "10.device" is walked before "2.device".
  for (const auto& [path, device] : devices_) walk_device(path, device);
  devices_.clear();
}

void TreeWalk::walk_device(const std::string& dir, int device) {
  heading("Mokal Device Directory", dir);
  std::vector<Seen> entries;
  if (!read_dir(dir, true, entries)) {
    report_.host_error("Open DEVICE directory (" + dir + ") failed");
    return;
  }
  std::vector<std::string> volumes;
  for (const Seen& e : entries) {
    if (S_ISDIR(e.st.st_mode)) {
      checker_.check(e.path, e.st, vurn::kTreeDirMode);
      // The dots are checked but must go no further: ".." is short enough to pass as a volume name
      // and would lead the walk back up the tree.
      if (e.name == "." || e.name == "..") continue;
      if (is_volume_name(e.name))
        volumes.push_back(e.name);
      else
        foreign(e);
    } else {
      // A regular file here is foreign, yet its owner and mode are still checked.
      if (S_ISREG(e.st.st_mode)) checker_.check(e.path, e.st, vurn::kElementFileMode);
      foreign(e);
    }
  }
  // Volumes wait until the device's own entries are finished, so the output of the levels does not
  // mix.
  for (const std::string& volume : volumes) walk_volume(dir + "/" + volume, device, volume);
}

void TreeWalk::walk_volume(const std::string& dir, int device, const std::string& volume_host) {
  heading("Mokal Volume Directory", dir);
  std::vector<Seen> entries;
  if (!read_dir(dir, true, entries)) {
    report_.host_error("Open VOLUME directory (" + dir + ") failed");
    return;
  }
  // Uses selected, not reports, so the library pass also runs in fix mode.
  const bool libraries = report_.selected(kReportLibraries);
  LibraryPass pass(report_, dir, debug_);
  std::vector<std::string> areas;
  for (const Seen& e : entries) {
    const mode_t kind = e.st.st_mode & S_IFMT;
    if (kind == S_IFDIR) {
      checker_.check(e.path, e.st, vurn::kTreeDirMode);
      if (e.name == "." || e.name == "..") continue;
      if (is_area_name(e.name))
        areas.push_back(e.name);
      else
        foreign(e);
      continue;
    }
    if (kind == S_IFREG) {
      const int type = element_type(e.name);
      checker_.check(e.path, e.st, volume_file_mode(e.name));
      // A regular file of any other valid type, such as 0 or 3, gets the owner and mode check
      // above and nothing more.
      if (type < 0) {
        foreign(e);
      } else if (type == kLibraryType) {
        if (libraries) pass.add({e.name, false, {}});
      } else if (type == kDataType || type == kDirectoryType) {
        verifier_.verify(e.path);
        check_control_area(report_, e.path, e.st, type);
      }
      continue;
    }
    // A symbolic number link that resolves to a named library file of this
    // directory belongs to the library pass; every other link, and anything
    // that is no file or directory, is foreign and never touched.
    if (kind == S_IFLNK && vurn::is_lib_number_name(e.name.c_str())) {
      struct stat target {};
      const Seen* named = nullptr;
      // stat follows the link where read_dir did not. A dangling link, or one to a file outside
      // this directory, finds no match by device and inode and ends as foreign. If several names
      // match, the last in sorted order is taken.
      if (vurn::sys_stat(e.path.c_str(), target) && S_ISREG(target.st_mode))
        for (const Seen& f : entries)
          if (S_ISREG(f.st.st_mode) && same_file(f.st, target) && element_type(f.name) == kLibraryType &&
              !vurn::is_lib_number_name(f.name.c_str()) && f.name.ends_with(kLibSuffix))
            named = &f;
      if (named != nullptr) {
        if (libraries) pass.add({e.name, true, named->name});
        // Skips the foreign report even when the library pass is not selected, since the link is
        // still a valid one.
        continue;
      }
    }
    foreign(e);
  }
  // Runs after the loop, when the volume's library files and number links have all been added.
  if (libraries) pass.run();
  for (const std::string& area : areas) walk_area(dir + "/" + area, device, volume_host, area);
}

void TreeWalk::walk_area(const std::string& dir, int device, const std::string& volume_host,
                         const std::string& area_host) {
  std::vector<IndexedDocument> documents;
  // Without a readable index the documents cannot be told from foreign files, so the whole area is
  // skipped, its owner and mode checks included.
  if (!read_area_index(report_, {device, volume_host, area_host, dir}, documents)) return;
  heading("Mokal Text File Area Directory", dir);
  std::vector<Seen> entries;
  if (!read_dir(dir, true, entries)) {
    report_.host_error("Open TFA directory (" + dir + ") failed");
    return;
  }
  for (const Seen& e : entries) {
    if (S_ISDIR(e.st.st_mode)) {
      checker_.check(e.path, e.st, vurn::kTreeDirMode);
      if (e.name != "." && e.name != "..") foreign(e);
      continue;
    }
    if (S_ISREG(e.st.st_mode)) {
      // The index file has its own mode and is not looked up among the documents it lists.
      if (e.name == vurn::kTfadirFileName) {
        checker_.check(e.path, e.st, vurn::kElementFileMode);
        continue;
      }
      checker_.check(e.path, e.st, vurn::kDocumentMode);
      bool named = false;
      // No break on a match: when two index entries share a host name, both are marked found.
      for (IndexedDocument& d : documents)
        if (d.host == e.name) d.found = named = true;
      if (named) continue;
    }
    foreign(e);
  }
  // Advice fix mode cannot act on: shown in both modes.
  if (!report_.selected(kReportForeign)) return;
  // Only regular files set the mark. If the index lists A and B and B's host name is missing or is
  // a directory, one message appears, for B.
  for (const IndexedDocument& d : documents)
    if (!d.found)
      report_.line("\n.tfa.dir file (%s/%s):\n does not exist in UNIX directory, run /AREAFIX\n\n", dir.c_str(),
                   d.name.c_str());
}

}  // namespace mokalpath
