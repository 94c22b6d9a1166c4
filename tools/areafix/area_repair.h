// The host-file side of areafix: the index entries' missing host files made
// again, the area directory's regular files that the index does not name
// (orphans), and what can be done with an orphan: delete it, or adopt it
// as a new text file of the area. No screen here; every host call goes
// through the library's wrappers, so crash points count them.
//
// ADOPTION ORDER. The orphan's bytes always have a name, whatever call a
// killed process stops at:
//   1. link the orphan to a new name "%%%" + suffix in the area directory,
//      made exclusively (link never replaces a file);     orphan + temporary
//   2. unlink the orphan's old name;                       temporary
//   3. create the text file (index entry, empty host file); temporary
//   4. rename the temporary name onto the new host file,   new
//      replacing the empty file in one step.
// A failure after step 2 leaves the orphan under its temporary name, where
// the next run finds it as an orphan again.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace areafix {

// The index of a text file area, never an orphan.
inline constexpr std::string_view kIndexName = ".tfa.dir";
// Names of orphans moved aside start so.
inline constexpr std::string_view kAsidePrefix = "%%%";
// The text channel adoption creates on.
inline constexpr int kCreateChannel = 11;

// A regular file of the area directory as it was examined (lstat).
struct Orphan {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  // Whether the library would use it as a document (tree_open.h): one
  // name, of this user or the area's group. Any other file is reported
  // and left alone, never deleted or adopted.
  bool usable = false;
};

// Whether the file `path` of the area is one the library would use as a
// document: a regular file, no link, with one name, of this user or the
// area's group. False with errno (ELOOP, EPERM, or the host's reason).
bool usable_document(const char* path);

// Makes the missing host file of an index entry: new (never replacing
// anything, never through a link) and empty, with the mode the library
// gives documents. False with errno.
bool create_missing_file(const char* path);

// The regular files of `dir` other than the index, in directory order;
// links and anything else are left out. False with errno when the
// directory cannot be read (`out` then holds what was read).
bool list_regular_files(const char* dir, std::vector<Orphan>& out);

// Drops the orphan that is the host file `path` of an index entry (by its
// last name part).
void forget_indexed(std::vector<Orphan>& orphans, std::string_view path);

// Removes the orphan's name when it still names the file examined, a
// regular file. False with errno (ESTALE when the name now holds another
// file).
bool delete_orphan(const Orphan& orphan);

enum class AdoptResult {
  kAdopted,        // the orphan is the new text file's host file
  kNotMoved,       // it could not be moved aside: nothing changed
  kCreateFailed,   // moved aside, the text file could not be created
  kReplaceFailed,  // moved aside and created; the rename failed
};

// Adopts `orphan` (a file of directory `dir`) as text file `name` of type
// `type` in the open area `tfa`, in the order above. `aside` receives the
// temporary name once the orphan has one.
AdoptResult adopt_orphan(const Orphan& orphan, const char* dir, int tfa, int type, const char* name,
                         std::string& aside);

}  // namespace areafix
