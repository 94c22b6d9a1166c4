/*
 * Builds tape images in memory, cuts them into cartridges, and makes elements in several older
 * layouts to put on them. TapeImage collects items in call order; build() lets Writer append their
 * tracks, lists each item in the catalogue with the length that came out, and fills in the header
 * track last. The resulting TapeBuild keeps the tracks without block marks, and cartridge() stamps
 * these on copies as it splits the tracks up. The old_ functions fill an OldElement, whose
 * element() turns it into a TapeElement with ready content.
 */
#include "tests/support/tape_image.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace testsupport {
namespace {

constexpr std::size_t kCatalogueAt = 1024;
constexpr char kCatalogueEnd = 0x7F;
constexpr std::size_t kDeviceLabelAt = 80;
constexpr std::size_t kVolumeTableAt = 272;
constexpr std::size_t kVolumeEntry = 16;
// 47 entries of 16 bytes from byte 272 end exactly at byte 1024.
constexpr int kVolumeEntries = 47;
constexpr std::size_t kSector = 256;
constexpr std::size_t kEntry = 24;
// Sector 8 has room for 9 entries after its 24-byte head, and sectors 9 to 31 take 10 each, 239 in
// all.
constexpr int kDirectoryEntries = 9 + 23 * 10;
constexpr char kPad = static_cast<char>(0xA0);

std::string be16(int value) {
  const auto v = static_cast<std::uint16_t>(value);
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// A name in a fixed 8-byte table field, padded with 0xA0.
std::string table_name(const std::string& name) {
  std::string field = hstr(name.substr(0, 8));
  field.resize(8, kPad);
  return field;
}

// A variable catalogue name: its high-bit string, or one 0 byte.
std::string catalogue_name(const std::string& name) { return name.empty() ? std::string(1, '\0') : hstr(name); }

// Overwrites bytes in place and never changes the block's size; content that would run over the
// end aborts the test program.
void put(std::string& block, std::size_t at, const std::string& bytes) {
  if (at + bytes.size() > block.size()) std::abort();
  block.replace(at, bytes.size(), bytes);
}

// Byte offset of a directory slot in a volume track. Slot 8 is at 2048 + 24 + 192 = 2264, slot 9
// opens sector 9 at 2304, and slot 238 lies in sector 31.
std::size_t directory_offset(int slot) {
  if (slot < 9) return 8 * kSector + 24 + static_cast<std::size_t>(slot) * kEntry;
  return static_cast<std::size_t>(9 + (slot - 9) / 10) * kSector + static_cast<std::size_t>((slot - 9) % 10) * kEntry;
}

// Appends tracks in tape order. numbered runs parallel to tracks and says whether a track gets a
// block mark when it is written out, so both must grow together.
struct Writer {
  std::vector<std::string> tracks;
  std::vector<bool> numbered;

  int next() const { return static_cast<int>(tracks.size()); }
  // The reference holds only until the next add(), which may move the vector's strings.
  std::string& add(bool is_numbered) {
    tracks.emplace_back(kTapeBlock, '\0');
    numbered.push_back(is_numbered);
    return tracks.back();
  }

  // The tracks of an element; its length.
  int element(const TapeElement& e) {
    for (int i = 0; i < e.tracks; ++i) {
      // Tracks with given content stay unnumbered, as a mark would overwrite part of it; the
      // remaining ones are zeros and get a mark. Content beyond e.tracks is ignored.
      const bool has_content = static_cast<std::size_t>(i) < e.content.size();
      std::string& t = add(!has_content);
      if (has_content) put(t, 0, e.content[static_cast<std::size_t>(i)].substr(0, kTapeBlock));
    }
    return e.tracks;
  }

  // A volume track and its elements; the volume's length.
  int volume(const TapeVolume& v) {
    // Kept as an index, because writing the elements adds tracks and would invalidate a reference
    // to this one.
    const int at = next();
    {
      std::string& t = add(true);
      put(t, 0, "LABEL" + hstr(v.name) + "S" + hstr("STREAMER") + hstr("01/02/93") + hstr("00/00/00"));
    }
    int slot = 0;
    for (const RawEntry& raw : v.extra_entries)
      put(tracks[static_cast<std::size_t>(at)], directory_offset(slot++), std::string(raw.begin(), raw.end()));
    // Starts count from the volume track, which is 0 itself. Elements of 2 and 3 tracks begin at 1
    // and 3, and the volume's length is 6.
    int relative = 1;
    for (const TapeElement& e : v.elements) {
      if (slot >= kDirectoryEntries) std::abort();
      std::string entry = table_name(e.name);
      entry.append(e.attrs8.begin(), e.attrs8.end());
      entry += static_cast<char>(e.type);
      entry += be16(relative) + be16(e.tracks);
      entry.append(e.attrs3.begin(), e.attrs3.end());
      put(tracks[static_cast<std::size_t>(at)], directory_offset(slot++), entry);
      relative += element(e);
    }
    return relative;
  }

  // A device track and its volumes; the device's length.
  int device(const TapeDevice& d) {
    const int at = next();
    {
      std::string& t = add(true);
      put(t, kDeviceLabelAt, "STREAMERS" + hstr(d.name.empty() ? "DEVICE" : d.name) + hstr("01/02/93"));
    }
    int slot = 0;
    // A raw entry gives only its first 16 bytes here, the size of a volume slot, whereas volume()
    // stores it whole.
    for (const RawEntry& raw : d.extra_entries)
      put(tracks[static_cast<std::size_t>(at)], kVolumeTableAt + kVolumeEntry * static_cast<std::size_t>(slot++),
          std::string(raw.begin(), raw.begin() + kVolumeEntry));
    int relative = 1;
    for (const TapeVolume& v : d.volumes) {
      if (slot >= kVolumeEntries) std::abort();
      std::string entry = table_name(v.name) + be16(relative) + std::string(4, '\0');
      // The volume is written before its entry is stored, since its length is known only then. The
      // entry's start was fixed before that, from the lengths of the volumes ahead of it.
      const int length = volume(v);
      entry += be16(length);
      put(tracks[static_cast<std::size_t>(at)], kVolumeTableAt + kVolumeEntry * static_cast<std::size_t>(slot++), entry);
      relative += length;
    }
    return relative;
  }
};

// Entries vary in length with their names. An empty name still takes one 0 byte, so the fields
// after it can be found.
std::string catalogue_entry(int type, int device, const std::string& name1, const std::string& name2, int tracks,
                            const std::array<std::uint8_t, 3>& attrs) {
  std::string entry;
  entry += static_cast<char>(type);
  entry += static_cast<char>(device);
  entry += catalogue_name(name1) + catalogue_name(name2) + be16(tracks) + std::string(2, '\0');
  entry.append(attrs.begin(), attrs.end());
  return entry;
}

}  // namespace

// Sets bit 7 on every character but the last, which marks the end: "AB" gives C1 42. Empty text
// gives no bytes and so no end mark.
std::string hstr(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    out += static_cast<char>(i + 1 < text.size() ? static_cast<unsigned char>(text[i]) | 0x80 : text[i]);
  return out;
}

// Both forms are 16 characters while the numbers fit their widths, as in c02b00003t000102. A
// negative track stands for the repeated label of a later cartridge, which is no track of the
// image.
std::string block_mark(int cartridge, int block, int track) {
  char text[32];
  if (track < 0)
    std::snprintf(text, sizeof text, "c%02db%05dlabel  ", cartridge, block);
  else
    std::snprintf(text, sizeof text, "c%02db%05dt%06d", cartridge, block, track);
  return text;
}

std::string mark_of(const std::string& block) {
  return block.size() < kBlockMarkOffset + kBlockMarkLength ? "" : block.substr(kBlockMarkOffset, kBlockMarkLength);
}

// The caller must supply a block that reaches to the end of the mark; the string overload checks
// this and returns "" for a short one.
std::string mark_of(const std::uint8_t* block) {
  return std::string(reinterpret_cast<const char*>(block) + kBlockMarkOffset, kBlockMarkLength);
}

// Block 0 of a cartridge holds the label, leaving tpt - 1 for data, so tpt must be at least 2.
// With tpt 5, 8 data tracks need 2 cartridges and 9 need 3. A header alone still makes one.
int TapeBuild::cartridge_count() const {
  const int data_tracks = static_cast<int>(tracks.size()) - 1;
  return data_tracks <= 0 ? 1 : (data_tracks + tpt - 2) / (tpt - 1);
}

std::string TapeBuild::cartridge(int c) const {
  std::string out;
  std::string label = tracks[0];
  if (c == 1) {
    if (numbered[0]) put(label, kBlockMarkOffset, block_mark(1, 0, 0));
  } else {
    // The header is repeated on later cartridges, with only the cartridge number and the mark
    // changed.
    label[cartridge_offset] = static_cast<char>(c);
    put(label, kBlockMarkOffset, block_mark(c, 0, -1));
  }
  out += label;
  for (int b = 1; b < tpt; ++b) {
    // c counts from 1. With tpt 5, block 1 of cartridge 2 is track 5. The last cartridge ends
    // where the tracks do and may be shorter.
    const int t = (c - 1) * (tpt - 1) + b;
    if (t >= static_cast<int>(tracks.size())) break;
    std::string block = tracks[static_cast<std::size_t>(t)];
    if (numbered[static_cast<std::size_t>(t)]) put(block, kBlockMarkOffset, block_mark(c, b, t));
    out += block;
  }
  return out;
}

std::vector<std::string> TapeBuild::write(const std::string& prefix) const {
  std::vector<std::string> paths;
  for (int c = 1; c <= cartridge_count(); ++c) {
    const std::string path = prefix + std::to_string(c);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << cartridge(c);
    paths.push_back(path);
  }
  return paths;
}

TapeImage::TapeImage(std::string archive, int tpt) : archive_(std::move(archive)), tpt_(tpt) {}

TapeImage& TapeImage::date(std::string date, std::string time) {
  date_ = std::move(date);
  time_ = std::move(time);
  return *this;
}

TapeImage& TapeImage::mark(char mark) {
  mark_ = mark;
  return *this;
}

// The name and number are read before the device is moved into the item. build() tells items apart
// by which of dev, vol and elem is filled, not by their type.
TapeImage& TapeImage::device(TapeDevice device) {
  Item item;
  item.type = -1;
  item.device = device.number;
  item.name1 = device.name;
  item.dev.push_back(std::move(device));
  items_.push_back(std::move(item));
  return *this;
}

TapeImage& TapeImage::volume(int device, TapeVolume volume) {
  Item item;
  item.type = 0;
  item.device = device;
  item.name1 = volume.name;
  item.vol.push_back(std::move(volume));
  items_.push_back(std::move(item));
  return *this;
}

TapeImage& TapeImage::element(int device, const std::string& volume, TapeElement element) {
  Item item;
  item.type = element.type;
  item.device = device;
  item.name1 = volume;
  item.name2 = element.name;
  item.attrs = element.attrs3;
  item.elem.push_back(std::move(element));
  items_.push_back(std::move(item));
  return *this;
}

// With none of the three filled, build() adds this many zero tracks, whatever the type says.
TapeImage& TapeImage::raw(int type, int device, const std::string& name1, const std::string& name2, int tracks) {
  Item item;
  item.type = type;
  item.device = device;
  item.name1 = name1;
  item.name2 = name2;
  item.raw_tracks = tracks;
  items_.push_back(std::move(item));
  return *this;
}

TapeImage& TapeImage::fill_catalogue() {
  fill_ = true;
  return *this;
}

TapeBuild TapeImage::build() const {
  TapeBuild b;
  b.tpt = tpt_;
  Writer w;
  w.add(true);  // the header, filled below
  std::string catalogue;
  int start = 1;
  for (const Item& item : items_) {
    // Starts are tracks of the whole tape, with the header as track 0: items of 3 and 2 tracks
    // start at 1 and 4. Device and volume tables hold relative starts instead.
    b.starts.push_back(start);
    int length = 0;
    if (!item.dev.empty()) {
      length = w.device(item.dev.front());
    } else if (!item.vol.empty()) {
      length = w.volume(item.vol.front());
    } else if (!item.elem.empty()) {
      length = w.element(item.elem.front());
    } else {
      for (int i = 0; i < item.raw_tracks; ++i) w.add(true);
      length = item.raw_tracks;
    }
    catalogue += catalogue_entry(item.type, item.device, item.name1, item.name2, length, item.attrs);
    ++b.catalogue_entries;
    start += length;
  }
  const std::size_t room = kTapeBlock - kCatalogueAt;
  // A filled catalogue has no end byte and runs to the last byte of the block. Only whole entries
  // are counted, not the cut one after them.
  if (fill_) {
    for (int n = 0;; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d", n);
      const std::string entry = catalogue_entry(2, 0, "FILL", name, 0, {});
      if (catalogue.size() + entry.size() > room) break;
      catalogue += entry;
      ++b.catalogue_entries;
    }
    // What is left begins an entry that the block cannot hold.
    catalogue.resize(room, '\x02');
  } else {
    catalogue += kCatalogueEnd;
  }
  if (catalogue.size() > room) std::abort();
  // Safe to hold as a reference, because no track is added from here on.
  std::string& header = w.tracks[0];
  std::string fields = hstr("/++++++/") + hstr(archive_);
  // Taken just before the number is appended, as its place depends on the archive name: a
  // 5-character name puts it at 8 + 5 = 13.
  b.cartridge_offset = fields.size();
  fields += '\x01';
  fields += mark_;
  fields += hstr(date_) + hstr(time_) + be16(tpt_);
  put(header, 0, fields);
  put(header, kCatalogueAt, catalogue);
  b.tracks = std::move(w.tracks);
  b.numbered = std::move(w.numbered);
  return b;
}

// ---- Elements in the legacy layouts -------------------------------------------

namespace {

constexpr char kNameFill = static_cast<char>(0xA0);

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>(v & 0xFF)};
}

std::string padded_name(const std::string& name, std::size_t width) {
  std::string field = hstr(name.substr(0, width));
  field.resize(width, kNameFill);
  return field;
}

// Grows the element with zero tracks up to t. Growing can move the strings, so a reference from an
// earlier call may no longer hold.
std::string& track_at(std::vector<std::string>& tracks, std::size_t t) {
  while (tracks.size() <= t) tracks.emplace_back(kTapeBlock, '\0');
  return tracks[t];
}

}  // namespace

TapeElement OldElement::element(const std::string& name, int type) const {
  TapeElement e;
  e.name = name;
  e.type = type;
  e.tracks = static_cast<int>(tracks.size());
  e.attrs3 = attrs3;
  // Every track has content, so Writer::element() leaves the whole element without block marks.
  e.content = tracks;
  return e;
}

// Each track begins with its own index, and the records follow it packed without gaps. chained
// only sets bit 7 in the third attribute; the layout stays the same.
OldElement old_data_file(int index_sectors, int key_length, const std::vector<OldRecord>& records, bool chained) {
  OldElement out;
  const int slot = key_length + 3;
  out.attrs3 = {static_cast<std::uint8_t>(index_sectors), static_cast<std::uint8_t>(slot),
                static_cast<std::uint8_t>(key_length | (chained ? 0x80 : 0))};
  // The index's first two bytes are left out. One sector with 10-byte keys has slots of 13 bytes,
  // so 254 / 13 = 19 fit.
  const std::size_t slots_per_track = static_cast<std::size_t>((index_sectors * 256 - 2) / slot);
  std::size_t t = 0;
  std::size_t used = 0;
  std::size_t data = static_cast<std::size_t>(index_sectors) * kSector;
  for (const OldRecord& r : records) {
    // A new track begins when either the index or the data area is full, so a record does not
    // cross tracks.
    if (used == slots_per_track || data + r.data.size() > kTapeBlock) {
      ++t;
      used = 0;
      data = static_cast<std::size_t>(index_sectors) * kSector;
    }
    std::string& track = track_at(out.tracks, t);
    std::string entry;
    // An entry gives sector, offset, length and key. After a 100-byte record at byte 256, the next
    // is at sector 1, offset 100. Length 256 is stored as 0, so records should be 1 to 256 bytes
    // long.
    entry += static_cast<char>((data / kSector) & 0x1F);
    entry += static_cast<char>(data % kSector);
    entry += static_cast<char>(r.data.size() == 256 ? 0 : r.data.size());
    entry += padded_name(r.key, static_cast<std::size_t>(key_length));
    put(track, 2 + used * static_cast<std::size_t>(slot), entry);
    put(track, data, r.data);
    ++used;
    data += r.data.size();
  }
  // Matters when there are no records: the element then still has one track, with an empty index.
  track_at(out.tracks, t);
  return out;
}

OldElement old_text_area(const std::vector<OldDocument>& documents, std::uint32_t area_timestamp, int tracks) {
  constexpr std::size_t kHead = 36;
  constexpr std::size_t kDocEntry = 36;
  constexpr std::size_t kText = 252;      // text bytes of a sector
  constexpr std::size_t kBlockSectors = 4;
  OldElement out;
  out.attrs3 = {1, 1, 0};  // directory from sector 1, ending before sector 32
  // tracks is a minimum; long texts add more.
  for (int i = 0; i < tracks; ++i) track_at(out.tracks, static_cast<std::size_t>(i));
  // The area's own entry: "/WPEFSTS", "EFS" at byte 20, its timestamp.
  std::string efs = padded_name("/WPEFSTS", 20);
  std::string mark = hstr("EFS");
  mark.resize(4, '\0');
  efs += mark + be32(area_timestamp);
  efs.resize(kDocEntry, '\0');
  std::vector<std::string> entries{efs};
  // The chain blocks, one after the other from track 1, sector 0.
  std::size_t block_track = 1;
  std::size_t block_sector = 0;
  for (const OldDocument& d : documents) {
    std::string entry = padded_name(d.name, 20) + std::string(4, '\0') + be32(d.timestamp);
    entry += static_cast<char>(d.type);
    // The entry points at the document's first block, so it must be made before the loop below
    // moves the position on.
    entry += static_cast<char>(block_sector);
    entry += be16(static_cast<int>(block_track));
    entry.resize(kDocEntry, '\0');
    entries.push_back(entry);
    std::size_t at = 0;
    // Runs at least once, so an empty document still owns a block.
    do {
      const std::size_t this_track = block_track;
      const std::size_t this_sector = block_sector;
      // Moves on before the block is written, because its last sector must name the block after
      // it. Eight blocks of 4 sectors fill a track, so none crosses into the next.
      block_sector += kBlockSectors;
      if (block_sector >= 32) {
        block_sector = 0;
        ++block_track;
      }
      std::string& track = track_at(out.tracks, this_track);
      for (std::size_t s = 0; s < kBlockSectors; ++s) {
        const std::size_t n = std::min(kText, d.text.size() - std::min(at, d.text.size()));
        std::string sector(kSector, '\0');
        // Byte 0 counts the used bytes with the 4-byte head, or is 0 for a full sector. A text of
        // 300 bytes gives 0, then 48 + 4 = 52, then 4 for each of the two sectors left.
        sector[0] = static_cast<char>(n == kText ? 0 : n + 4);
        sector.replace(4, n, d.text.substr(std::min(at, d.text.size()), n));
        at += n;
        // Links only when text remains: 1008 bytes fit one block without a link, 1009 need a
        // second.
        if (s + 1 == kBlockSectors && at < d.text.size()) {
          sector[1] = static_cast<char>(block_sector);
          sector.replace(2, 2, be16(static_cast<int>(block_track)));
        }
        put(track, (this_sector + s) * kSector, sector);
      }
    } while (at < d.text.size());
  }
  std::string& dir = out.tracks[0];
  std::size_t sector = 1;
  std::size_t offset = kHead;
  for (const std::string& e : entries) {
    // After the 36-byte head the first directory sector takes 6 entries and later ones 7; an entry
    // does not cross sectors.
    if (offset + kDocEntry > kSector) {
      ++sector;
      offset = 0;
    }
    if (sector >= 32) std::abort();
    put(dir, sector * kSector + offset, e);
    offset += kDocEntry;
  }
  return out;
}

OldElement old_library(const std::vector<OldProgram>& programs, bool named, int library_number) {
  constexpr std::size_t kNameEntry = 23;
  OldElement out;
  out.attrs3 = {static_cast<std::uint8_t>(named ? 1 : 0), static_cast<std::uint8_t>(programs.size() & 0xFF),
                static_cast<std::uint8_t>(library_number)};
  std::string& head = track_at(out.tracks, 0);
  // The name directory: sector 3 from byte 23 (10 entries), then 11 a sector.
  std::size_t next = 4;  // the next free sector of the library, counted from its start
  std::size_t name_sector = 3;
  std::size_t name_offset = kNameEntry;
  if (named) {
    for (const OldProgram& p : programs) {
      if (name_offset + kNameEntry > kSector) {
        ++name_sector;
        name_offset = 0;
      }
      std::string entry = padded_name(p.name, 20);
      entry += static_cast<char>(p.number);
      entry.resize(kNameEntry, '\0');
      put(head, name_sector * kSector + name_offset, entry);
      name_offset += kNameEntry;
    }
    // Code begins in the sector after the last one used for names.
    next = name_sector + 1;
  }
  for (const OldProgram& p : programs) {
    const std::size_t track = next / 32;
    const std::size_t sector = next % 32;
    // Given code sets the length, rounded up to sectors (257 bytes take 2); otherwise p.sectors
    // sectors of readable filler are made.
    const int sectors = p.code.empty() ? p.sectors : static_cast<int>((p.code.size() + kSector - 1) / kSector);
    std::string entry;
    entry += static_cast<char>(track);
    // The sector takes the low 5 bits and the state starts at bit 6: sector 5 in state 2 gives 5 +
    // 128 = 133.
    entry += static_cast<char>((sector & 0x1F) | static_cast<std::size_t>(p.state << 6));
    // Goes through out.tracks[0] rather than head, which may have become invalid when an earlier
    // program added tracks.
    put(out.tracks[0], static_cast<std::size_t>(p.number) * 2, entry);
    out.tracks[0][2 * kSector + static_cast<std::size_t>(p.number)] = static_cast<char>(sectors);
    // next counts across track ends, so a program can continue on the following track: 31 is track
    // 0, sector 31, and 32 is track 1, sector 0.
    for (int i = 0; i < sectors; ++i, ++next) {
      char text[64];
      std::snprintf(text, sizeof text, "program %d sector %d", p.number, i);
      const std::string bytes = p.code.empty() ? std::string(text) : p.code.substr(static_cast<std::size_t>(i) * kSector, kSector);
      put(track_at(out.tracks, next / 32), (next % 32) * kSector, bytes);
    }
  }
  // The next free sector is stored low byte first, unlike the be16() fields.
  out.tracks[0][3 * kSector + 3] = static_cast<char>(next & 0xFF);
  out.tracks[0][3 * kSector + 4] = static_cast<char>(next >> 8);
  return out;
}

// Records have one fixed length, longer ones being cut and shorter ones filled with zeros.
// key_length is only noted in the attributes, so the keys must already be inside the records.
OldElement old_directory(int first_sector, int key_length, int record_length, const std::vector<std::string>& records) {
  OldElement out;
  out.attrs3 = {static_cast<std::uint8_t>(first_sector), static_cast<std::uint8_t>(record_length == 256 ? 0 : record_length),
                static_cast<std::uint8_t>(key_length)};
  const std::size_t length = static_cast<std::size_t>(record_length);
  const std::size_t start = static_cast<std::size_t>(first_sector) * kSector;
  // Whole records only, so none crosses a track; at least one must fit, as the loop divides by
  // this. Each track leaves the sectors before first_sector free.
  const std::size_t per_track = (kTapeBlock - start) / length;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string record = records[i].substr(0, length);
    record.resize(length, '\0');
    put(track_at(out.tracks, i / per_track), start + (i % per_track) * length, record);
  }
  track_at(out.tracks, 0);
  return out;
}

}  // namespace testsupport
