// An independent reader of keyed files for tests: walks every track of a
// data file or directory straight from its bytes (the codecs of
// vurn/format/element_codec.h, no engine), checks the organisation and lists
// the records it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct KeyedRecord {
  std::uint32_t number = 0;  // home record number
  std::string key;           // as text
  std::string data;
  bool moved = false;        // the data lies in an overflow entry
  friend bool operator==(const KeyedRecord&, const KeyedRecord&) = default;
};

struct KeyedFileReport {
  // Faults of the organisation: an unreadable control area or head, an entry
  // in no state or outside its track, a record past the free position,
  // records overlapping, a pointer that leads nowhere or to an entry with
  // another key, an overflow entry two homes point at, a home left marked.
  std::vector<std::string> faults;
  std::vector<KeyedRecord> records;  // live and moved, in home record-number order
  std::uint32_t orphans = 0;         // overflow entries no home points at
  std::uint32_t tracks = 0;          // whole tracks holding records
  // A last track that a killed extension left unfinished (not counted in
  // tracks; see element_format.h, UNFINISHED TRACK).
  bool unfinished_track = false;
  std::uint32_t hash_tracks = 0;
  std::uint32_t per_track = 0;
  bool sound() const { return faults.empty(); }
};

KeyedFileReport check_keyed_file(const std::string& path, bool directory = false);

// The faults as one text for failure messages.
std::string fault_text(const KeyedFileReport& report);

}  // namespace testsupport
