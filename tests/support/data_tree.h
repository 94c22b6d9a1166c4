// A data tree for tests, built directly from the stored layouts (no library
// commands): devices, volumes and elements of chosen geometries with
// recognisable contents, and a byte inspector to look at what a command left
// in a file. One line or two make a fixture:
//
//   testsupport::DataTree tree(sandbox_.data());
//   testsupport::Volume vol = tree.volume(0, "/SYSVOL");
//   vol.data_file("CUST", {KeyedFileKind::kData, 9, 3, 0, 4});
//   vol.library("PAY", {.number = 5, .programs = {{1, 3}, {7, 2}}});
//   EXPECT_EQ(testsupport::FileBytes(path).hex(8192 * 4, 20), "03 0c 09 ...");
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/element_builder.h"

namespace testsupport {

// ---- Byte inspector -----------------------------------------------------------

// A file's bytes as read when made (empty when it cannot be read).
class FileBytes {
 public:
  explicit FileBytes(const std::string& path);
  bool ok() const { return ok_; }
  std::size_t size() const { return bytes_.size(); }
  // Reads past the end give 0 (and are a test failure of the caller's).
  std::uint8_t u8(std::uint64_t offset) const;
  std::uint16_t le16(std::uint64_t offset) const;
  // "03 0c 09" ("" when the range is not inside the file).
  std::string hex(std::uint64_t offset, std::size_t length) const;
  // Lines of 16 bytes "00000300  03 0c 09 ... |text...|", a run of lines
  // equal to the one before folded into one "*" line, as a golden dump.
  std::string dump(std::uint64_t offset, std::size_t length) const;
  bool all_zero(std::uint64_t offset, std::size_t length) const;

 private:
  std::vector<std::uint8_t> bytes_;
  bool ok_ = false;
};

// The recognisable contents of a sector: "t{track}s{sector}" (5 digits,
// 2 digits) and then the sector number repeated, so that any misplaced
// sector shows in a dump.
std::vector<std::uint8_t> sector_pattern(std::uint32_t track, std::uint32_t sector);

// ---- Libraries ------------------------------------------------------------------

struct LibraryProgram {
  int number = 0;        // program number 0-255
  int sectors = 1;       // its length; each sector holds sector_pattern()
  int state = 0;         // directory state bits (0 loadable)
  int first = 0;         // its first sector; 0: behind the program before
};

struct LibrarySpec {
  int number = 1;               // library number 0-63
  std::uint16_t tracks = 2;
  std::uint8_t index_key = 0;   // key length of the name index; 0: none
  std::uint8_t control1 = 0;    // control byte 1, stored only
  bool installed = false;
  // Stored one after another from the first free sector, or where a
  // program's `first` says; the next free sector is behind the last one.
  std::vector<LibraryProgram> programs = {};
};

// The bytes of a library file: header (directory, sizes, information sector
// with the control area's copies), programs, control area.
std::vector<std::byte> library_image(const std::string& mokal_name, const LibrarySpec& spec);

// ---- Text file areas -------------------------------------------------------------

// One document of a text file area: its MOKAL name (up to 20 characters),
// type 0-99, whether it is stored 7-bit converted, and its host file's bytes
// as stored.
struct TextDocument {
  std::string name;
  int type = 0;
  bool converted = false;
  std::string content = {};
  std::uint32_t timestamp = 0;
};

// ---- Tree -------------------------------------------------------------------------

// One volume directory of the tree; element names are MOKAL names (their host
// names swap letter case). Each maker returns the path of what it made.
class Volume {
 public:
  explicit Volume(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }
  // Path of an element: host name of `mokal_name` + suffix (".dat" ...).
  std::string path(const std::string& mokal_name, const std::string& suffix) const;

  std::string data_file(const std::string& mokal_name, KeyedSpec spec);
  std::string directory(const std::string& mokal_name, KeyedSpec spec);
  // Sector files of `tracks` tracks, every sector holding sector_pattern().
  std::string work_file(const std::string& mokal_name, std::uint16_t tracks);
  std::string resident_area(const std::string& mokal_name, std::uint16_t tracks);
  // A library under its two hard-linked names {name}.lib and .{n}.lib.
  std::string library(const std::string& mokal_name, const LibrarySpec& spec);
  // A text file area: its directory and an index with a fresh header.
  std::string tfa(const std::string& mokal_name);
  // The same with documents, entered into the index in order (a name that
  // is no host name gets the lowest free number) and their host files
  // written (mode 0660).
  std::string tfa(const std::string& mokal_name, const std::vector<TextDocument>& documents);
  // Host names of the entries of the volume directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string dir_;
};

class DataTree {
 public:
  explicit DataTree(std::string data_root) : root_(std::move(data_root)) {}
  std::string device(int dev) const;  // makes {root}/{dev}.device
  Volume volume(int dev, const std::string& mokal_name) const;

 private:
  std::string root_;
};

}  // namespace testsupport
