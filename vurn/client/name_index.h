// The program-name index of a program library, read record by record on
// the library's channel. A library channel is a file without key hashing:
// a keyed read of a name that is not stored still succeeds and returns the
// next record, with its own key in c_key, so a single keyed read would give
// every unknown name some other program's number. Readers therefore walk
// the index and compare each record's key.
#pragma once

#include <cstddef>
#include <string>

namespace vurn {

// READ KEY's status at the end of the program-name index.
inline constexpr int kNameIndexEnd = 2;
// A program name is an index key of at most this many characters.
inline constexpr std::size_t kProgramNameMax = 20;

enum class IndexRead { kRecord, kEnd, kFailed };

// The next record of the index on channel `chan` (the walk continues after
// the record c_rec names; c_rec 0 starts it): its key and the program
// number its first byte holds. kFailed leaves the status triple as the
// read set it.
IndexRead next_index_record(int chan, std::string* key, int* number);

// The program number stored for `name`, walking the whole index from its
// start: kRecord with *number; kEnd when no record has that key.
IndexRead indexed_number(int chan, const std::string& name, int* number);

}  // namespace vurn
