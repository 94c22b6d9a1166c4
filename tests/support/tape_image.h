// Archive tape images for tests of tapeload, built from a description: the
// header with its catalogue, the device tracks (label and volume table),
// the volume tracks (label and element directory), the elements' tracks,
// and the cartridges they fall on, each a file of its own. Every block the
// builder makes carries its number (block_mark), so a test sees which block
// a reader holds.
//
// The layout written is the archive utility's as tapeload reads it
// (tapeload/tape/tape_format.h), built here byte by byte so that a fault in the
// reader's constants is not repeated by the writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr std::size_t kTapeBlock = 8192;
// Where the block number stands in every numbered block: past the header
// fields and the labels, before the volume table and the element directory.
inline constexpr std::size_t kBlockMarkOffset = 200;
inline constexpr std::size_t kBlockMarkLength = 16;

// "c02b00003t000012": cartridge 2, its block 3, track 12; a label block of
// a later cartridge reads "c02b00000label  ".
std::string block_mark(int cartridge, int block, int track);
// The mark a block carries (16 bytes at kBlockMarkOffset).
std::string mark_of(const std::string& block);
std::string mark_of(const std::uint8_t* block);

struct TapeElement {
  std::string name;                        // at most 8 characters
  int type = 2;
  int tracks = 1;                          // its length in tracks
  std::array<std::uint8_t, 8> attrs8 = {};
  std::array<std::uint8_t, 3> attrs3 = {};
  // The bytes of its first tracks (each at most a block, the rest zero);
  // tracks without content are numbered blocks.
  std::vector<std::string> content;
};

using RawEntry = std::array<std::uint8_t, 24>;

struct TapeVolume {
  std::string name;                        // at most 8 characters
  std::vector<TapeElement> elements;
  // Directory entries put before the elements' (empty ones: first byte 0
  // or 0xFF, the rest as given).
  std::vector<RawEntry> extra_entries;
};

struct TapeDevice {
  int number = 0;
  std::string name;                        // the catalogue's first name
  std::vector<TapeVolume> volumes;
  // Volume table entries put before the volumes' (first 16 bytes used).
  std::vector<RawEntry> extra_entries;
};

// The bytes of one built tape: its tracks (track 0 is the header) and how
// they fall on cartridges.
struct TapeBuild {
  int tpt = 0;
  std::vector<std::string> tracks;         // each kTapeBlock bytes
  std::vector<bool> numbered;              // the track carries its block mark
  std::size_t cartridge_offset = 0;        // of the header's cartridge byte
  int catalogue_entries = 0;               // entries written to the catalogue

  // The start track of top-level entry i (as the catalogue gives it).
  std::vector<int> starts;
  int cartridge_count() const;
  // The bytes of cartridge c (1-based): its label (the header on cartridge
  // 1) and its tracks, every numbered block marked.
  std::string cartridge(int c) const;
  // Writes each cartridge to `prefix` + c; returns the paths.
  std::vector<std::string> write(const std::string& prefix) const;
};

class TapeImage {
 public:
  explicit TapeImage(std::string archive = "ARCHIVE1", int tpt = 200);

  TapeImage& date(std::string date, std::string time);
  TapeImage& mark(char mark);
  // Top-level entries, their tracks following in this order.
  TapeImage& device(TapeDevice device);
  TapeImage& volume(int device, TapeVolume volume);
  TapeImage& element(int device, const std::string& volume, TapeElement element);
  // A catalogue entry of any type with `tracks` numbered tracks.
  TapeImage& raw(int type, int device, const std::string& name1, const std::string& name2, int tracks);
  // The catalogue ends without the end mark: entries of no tracks fill the
  // block until none fits, and the bytes left begin an entry that does not.
  TapeImage& fill_catalogue();

  TapeBuild build() const;

 private:
  struct Item {
    int type = 0;
    int device = 0;
    std::string name1;
    std::string name2;
    std::array<std::uint8_t, 3> attrs = {};
    int raw_tracks = 0;                    // raw entries
    std::vector<TapeDevice> dev;           // one, for a device
    std::vector<TapeVolume> vol;           // one, for a volume
    std::vector<TapeElement> elem;         // one, for an element
  };

  std::string archive_;
  int tpt_;
  char mark_ = 'A';
  std::string date_ = "01/02/93";
  std::string time_ = "10:20";
  bool fill_ = false;
  std::vector<Item> items_;
};

// A high-bit string: bit 7 set on every character but the last.
std::string hstr(const std::string& text);

// ---- Elements in the legacy layouts (what the conversion reads) -------------
//
// Each gives the three attribute bytes of the catalogue and the element's
// tracks; element() makes the TapeElement. Multi-byte numbers are
// big-endian (the document timestamps too, like every other number of the
// tape) except the library's next free sector, which is little-endian;
// unused bytes are 0.

struct OldElement {
  std::array<std::uint8_t, 3> attrs3 = {};
  std::vector<std::string> tracks;
  TapeElement element(const std::string& name, int type) const;
};

struct OldRecord {
  std::string key;   // at most the key length, at most 20 characters
  std::string data;  // 1 to 256 bytes
};

// A data file of `index_sectors` index sectors per track and keys of
// `key_length` (slots of key_length + 3 bytes from byte 2 of each track);
// each record's slot and data on the first track with room, in order.
OldElement old_data_file(int index_sectors, int key_length, const std::vector<OldRecord>& records,
                         bool chained = false);

struct OldDocument {
  std::string name;
  int type = 0;
  std::uint32_t timestamp = 0;
  std::string text;  // as stored: 252 bytes of text per sector
};

// A text file area of `tracks` tracks: the directory in sectors 1-31 of
// track 0 (a head of 36 bytes, the "/WPEFSTS" entry with the area's
// timestamp, then the documents), each document a chain of 1 KB blocks
// from track 1 on.
OldElement old_text_area(const std::vector<OldDocument>& documents, std::uint32_t area_timestamp, int tracks);

struct OldProgram {
  int number = 0;     // 0-255
  std::string name;   // named libraries
  int sectors = 1;    // the program's size; its sectors are numbered
  int state = 0;      // the two state bits of its table entry
  std::string code = {};  // when given: its sectors (the size is rounded up)
};

// A program library: the program table (sectors 0-1), the sizes (sector
// 2), the info sector (3) with the next free sector, the name directory of
// a named library from sector 3 byte 23, then the programs' sectors.
OldElement old_library(const std::vector<OldProgram>& programs, bool named, int library_number);

// A directory: records of `record_length` (256 at most) from sector
// `first_sector` of each track, keys of `key_length` at their start.
OldElement old_directory(int first_sector, int key_length, int record_length, const std::vector<std::string>& records);

}  // namespace testsupport
