#include "tapeload/tape/tape_codec.h"

#include <cstring>
#include <string_view>

namespace tapeload {
namespace {


// Reads fields one after the other from a position of a block; every read
// stays inside the block and fails (reading nothing) where it would pass
// its end.
class Cursor {
 public:
  Cursor(BlockView block, std::size_t pos) : block_(block), pos_(pos) {}

  std::size_t pos() const { return pos_; }

  bool u8(std::uint8_t& value) {
    if (pos_ >= block_.size()) return false;
    value = block_[pos_++];
    return true;
  }
  bool be16(std::int16_t& value) {
    if (pos_ > block_.size() - 2) return false;
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(block_[pos_] << 8 | block_[pos_ + 1]));
    pos_ += 2;
    return true;
  }
  bool skip(std::size_t count) {
    if (pos_ > block_.size() - count) return false;
    pos_ += count;
    return true;
  }
  // A high-bit string of at most `max` characters into out[0 .. max]
  // (NUL-terminated): it ends after its byte without bit 7, or after `max`
  // bytes; a first byte 0 or 0x80 is the empty string. False when the block
  // ends inside it.
  bool text(char* out, std::size_t max) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < max; ++i) {
      std::uint8_t byte = 0;
      if (!u8(byte)) {
        out[length] = '\0';
        return false;
      }
      if (i == 0 && (byte == 0 || byte == kHighBit)) break;
      const char c = static_cast<char>(byte & kSevenBits);
      if (c != '\0') out[length++] = c;
      if ((byte & kHighBit) == 0) break;
    }
    out[length] = '\0';
    return true;
  }

 private:
  BlockView block_;
  std::size_t pos_;
};

// A name of a fixed 8-byte table field: its high-bit string within the
// field, the blanks that pad it cut off.
template <std::size_t N>
TapeText<N> table_name(BlockView block, std::size_t offset) {
  TapeText<N> name = {};
  Cursor field(block, offset);
  (void)field.text(name.data(), N);  // the tables lie wholly inside the block
  std::size_t length = std::strlen(name.data());
  while (length > 0 && name[length - 1] == ' ') name[--length] = '\0';
  return name;
}

std::int16_t be16_at(BlockView block, std::size_t offset) {
  std::int16_t value = 0;
  Cursor field(block, offset);
  (void)field.be16(value);  // inside the tables, which lie inside the block
  return value;
}

// Builds a label: fixed bytes as they are, then strings re-encoded as
// high-bit strings, as far as the label holds them.
class LabelWriter {
 public:
  void bytes(Cursor& from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t byte = 0;
      if (!from.u8(byte)) return;
      put(byte);
    }
  }
  void string(Cursor& from) {
    if (used_ >= label_.size()) return;
    char text[kLabelSize + 1];
    (void)from.text(text, label_.size() - used_);  // a string cut by the block is kept as read
    const std::size_t length = std::strlen(text);
    if (length == 0) {
      put(0);
      return;
    }
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<std::uint8_t>(text[i]);
      put(i + 1 < length ? static_cast<std::uint8_t>(c | kHighBit) : c);
    }
  }
  const Label& label() const { return label_; }

 private:
  void put(std::uint8_t byte) {
    if (used_ < label_.size()) label_[used_++] = byte;
  }
  Label label_ = {};
  std::size_t used_ = 0;
};

}  // namespace

ArchiveHeader decode_header(BlockView block) {
  ArchiveHeader header;
  Cursor in(block, 0);
  char mark[kLabelMarkLength + 1];
  if (!in.text(mark, kLabelMarkLength) || std::string_view(mark) != kLabelMark) return header;
  header.has_mark = true;
  std::uint8_t cartridge = 0;
  std::uint8_t archive_mark = 0;
  std::int16_t tpt = 0;
  // The header lies at the start of the block: none of these reads can
  // meet its end.
  (void)in.text(header.name.data(), kNameMax);
  (void)in.u8(cartridge);
  (void)in.u8(archive_mark);
  (void)in.text(header.date.data(), kHeaderTextMax);
  (void)in.text(header.time.data(), kHeaderTextMax);
  (void)in.be16(tpt);
  header.cartridge = cartridge;
  header.mark = static_cast<char>(archive_mark & kSevenBits);
  header.tpt = tpt;
  return header;
}

void walk_catalogue(BlockView block, const std::function<bool(const CatalogueRecord&)>& take) {
  Cursor in(block, kCatalogueOffset);
  for (;;) {
    CatalogueRecord record;
    std::uint8_t type = 0;
    std::uint8_t device = 0;
    if (!in.u8(type) || type == kCatalogueEnd) return;
    if (!in.u8(device) || !in.text(record.name1.data(), kNameMax) ||
        !in.text(record.name2.data(), kNameMax) || !in.be16(record.tracks) ||
        !in.skip(kCatalogueSkipped))
      return;
    for (std::uint8_t& a : record.attrs)
      if (!in.u8(a)) return;
    record.type = static_cast<std::int8_t>(type);
    record.device = static_cast<std::uint8_t>(device & kDeviceMask);
    if (!take(record)) return;
  }
}

Label device_label(BlockView block) {
  LabelWriter label;
  Cursor in(block, kDeviceLabelOffset);
  label.bytes(in, kDeviceLabelFixed);
  for (int i = 0; i < kDeviceLabelStrings; ++i) label.string(in);
  return label.label();
}

void walk_volume_table(BlockView block, const std::function<void(const VolumeRecord&)>& take) {
  for (int i = 0; i < kVolumeTableEntries; ++i) {
    const std::size_t at = kVolumeTableOffset + static_cast<std::size_t>(i) * kVolumeEntrySize;
    if (block[at] == kEmptyEntry) continue;
    VolumeRecord record;
    record.name = table_name<kTableNameSize>(block, at);
    record.start = be16_at(block, at + kVolumeEntryStart);
    record.length = be16_at(block, at + kVolumeEntryLength);
    take(record);
  }
}

Label volume_label(BlockView block) {
  LabelWriter label;
  Cursor in(block, 0);
  label.bytes(in, kVolumeLabelFixed);
  label.string(in);
  label.bytes(in, 1);
  for (int i = 0; i < kVolumeLabelStrings; ++i) label.string(in);
  return label.label();
}

void walk_element_directory(BlockView block, const std::function<void(const ElementRecord&)>& take) {
  for (int sector = kDirectoryFirstSector; sector <= kDirectoryLastSector; ++sector) {
    const bool first = sector == kDirectoryFirstSector;
    const std::size_t base = static_cast<std::size_t>(sector) * kSectorSize + (first ? kDirectoryFirstOffset : 0);
    const int entries = first ? kFirstSectorEntries : kSectorEntries;
    for (int i = 0; i < entries; ++i) {
      const std::size_t at = base + static_cast<std::size_t>(i) * kElementEntrySize;
      if (block[at] == kEmptyEntry || block[at] == kFreeEntry) continue;
      ElementRecord record;
      record.name = table_name<kTableNameSize>(block, at);
      std::memcpy(record.attrs8.data(), &block[at + kElementEntryAttrs8], record.attrs8.size());
      record.type = static_cast<std::int8_t>(block[at + kElementEntryType]);
      record.start = be16_at(block, at + kElementEntryStart);
      record.length = be16_at(block, at + kElementEntryLength);
      std::memcpy(record.attrs3.data(), &block[at + kElementEntryAttrs3], record.attrs3.size());
      take(record);
    }
  }
}

}  // namespace tapeload
