// The library pass of one volume directory: every program library file is
// read (lib_entry.h) and entered in the slot list of its internal number
// 0-63; then the fixed numbers of "/SYSLIB" (0) and "/USERLIB" (63) are
// checked, and each slot in turn: a library lives under two hard-linked
// names, its named file "{host name}.lib" and its number link ".{n}.lib",
// both agreeing with the name and number in its control areas. Without -f
// the problems are reported; with -f names, numbers and links are repaired.
//
// REPAIRS AND KILLS. The pass never deletes a library that is not a copy
// and keeps every library reachable by at least one name at every moment,
// so a kill at any host call loses nothing:
//  1. A name is added before one is taken away: renames are a link then an
//     unlink; a file moved out of the way gets a random name by link(2),
//     which fails rather than replace an existing file.
//  2. Only a second name of a library (the same file), or a byte-equal copy
//     of the same library, is ever unlinked.
//  3. A library's number or name is rewritten in its information sector
//     first and in the control area behind its last track last; the library
//     takes a header that disagrees with its control area from the control
//     area, so the last write is the one that switches.
//  4. Files are changed only through a descriptor checked to be the file
//     read; links (symbolic) are never followed, and only a number link that
//     resolves to a named library file of the same directory is converted.
#pragma once

#include <array>
#include <random>
#include <string>
#include <vector>

#include "tools/mokalpath/lib_entry.h"
#include "tools/mokalpath/report.h"
#include "vurn/format/library_format.h"

namespace mokalpath {

class LibraryPass {
 public:
  // `report` must outlive the pass; `dir` is the volume directory.
  LibraryPass(Report& report, std::string dir, bool debug);

  // Reads one library name of the directory; a file that cannot be read or
  // whose control areas are unsound is reported and left out.
  void add(const LibraryName& name);
  // The pass over the libraries added; the slot lists are empty afterwards.
  void run();

 private:
  enum class Taken { kFree, kTakenOver, kUsed, kFailed };
  enum class Renamed { kDone, kNameUsed, kFailed };

  std::string path_of(int e) const { return dir_ + "/" + entries_[e].host; }
  std::vector<int> live(int slot) const;
  int find_host(const std::string& host) const;
  std::vector<int> group_of(int e) const;

  // Messages (the forms of lib_pass.cc).
  void error(const std::string& path, const std::string& text);
  void warning(const std::string& path, const std::string& text);
  void manual(const std::string& path, const std::string& text);
  void repaired(const std::string& path, const std::string& text);
  void repair_failed(const std::string& path, const std::string& text);

  void fixed_number(const char* name, int wanted);
  void check_slot(int slot);
  void dump_slot(int slot);
  bool resolve_duplicates(int slot);
  void check_single(int named, int number);
  void check_copy(int named, int number);
  void check_link_count(int named, int number);
  struct RelinkTexts {
    const char* unlink_failed;
    const char* link_failed;
    const char* done;
  };
  void relink_number(int named, int number, const RelinkTexts& texts);
  void check_named(int named);
  void check_number(int number);
  void change_internal_name(int named);

  // Host steps (lib_repairs.cc); each keeps the entries in step with the
  // directory.
  int free_number() const;
  void renumber(int e, int to);
  bool rewrite_areas(const LibEntry& e, int number, const std::string& name);
  bool equal_bytes(int a, int b) const;
  bool link_entry(const LibEntry& e, const std::string& to_host);
  bool unlink_entry(const LibEntry& e);
  int add_name(int like, const std::string& host);
  void drop_name(int e);
  void renamed(int e, const std::string& new_host);
  Taken take_name(const std::string& host, int for_entry);
  bool move_aside(int holder);
  Renamed rename_entry(int e, const std::string& to_host);
  void remove_unnecessary(int e);

  Report& report_;
  std::string dir_;
  bool debug_;
  std::vector<LibEntry> entries_;
  std::array<std::vector<int>, vurn::kLibraryCount> slots_;  // entry indices by internal number
  bool unstable_ = false;  // this slot pass made a repair that can change other slots
  std::mt19937 random_;    // names of files moved aside
};

}  // namespace mokalpath
