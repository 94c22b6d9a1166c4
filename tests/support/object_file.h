// Compiled object files for tests. The compiler that writes them is not part
// of the system; these stand in for its output: the 80-byte object header
// ("+++" and seven text fields) followed by the program's sectors, or plain
// sectors as a machine-code overlay is kept.
//
//   testsupport::ObjectSpec spec{.sectors = 3, .name = "PAYROLL"};
//   testsupport::write_object_file(path, spec, object_sectors('a', 3));
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using ObjectSector = std::array<std::uint8_t, 256>;

// The fields of an object header. Numbers are written in decimal; a number
// below 0 is written as an empty field.
struct ObjectSpec {
  int sectors = 1;  // field 5: the program's size in sectors
  std::string title = "TEST PROGRAM";  // field 1
  std::string library{};               // field 2
  std::string name{};                  // field 3
  int number = -1;                     // field 4
  int errors = 0;                      // field 6
  int field7 = 0;
};

// The 80 header bytes: "+++", fields 1-6 each ended by '\n', field 7 ended by
// '+', zero behind. Empty when the fields do not fit into 80 bytes.
std::vector<std::uint8_t> object_header(const ObjectSpec& spec);

// `count` recognisable sectors: sector k holds "obj{tag}{k}" (k in three
// digits) and then the byte k repeated, so that a misplaced or foreign
// sector shows.
std::vector<ObjectSector> object_sectors(char tag, int count);

// Writes header and sectors; false when the header does not fit or the file
// cannot be written.
bool write_object_file(const std::string& path, const ObjectSpec& spec,
                       const std::vector<ObjectSector>& sectors);
// Writes the sectors alone (an overlay file, read from a sector number on).
bool write_sector_file(const std::string& path, const std::vector<ObjectSector>& sectors);

}  // namespace testsupport
