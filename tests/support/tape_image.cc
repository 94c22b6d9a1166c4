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
constexpr int kVolumeEntries = 47;
constexpr std::size_t kSector = 256;
constexpr std::size_t kEntry = 24;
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

void put(std::string& block, std::size_t at, const std::string& bytes) {
  if (at + bytes.size() > block.size()) std::abort();
  block.replace(at, bytes.size(), bytes);
}

std::size_t directory_offset(int slot) {
  if (slot < 9) return 8 * kSector + 24 + static_cast<std::size_t>(slot) * kEntry;
  return static_cast<std::size_t>(9 + (slot - 9) / 10) * kSector + static_cast<std::size_t>((slot - 9) % 10) * kEntry;
}

struct Writer {
  std::vector<std::string> tracks;
  std::vector<bool> numbered;

  int next() const { return static_cast<int>(tracks.size()); }
  std::string& add(bool is_numbered) {
    tracks.emplace_back(kTapeBlock, '\0');
    numbered.push_back(is_numbered);
    return tracks.back();
  }

  // The tracks of an element; its length.
  int element(const TapeElement& e) {
    for (int i = 0; i < e.tracks; ++i) {
      const bool has_content = static_cast<std::size_t>(i) < e.content.size();
      std::string& t = add(!has_content);
      if (has_content) put(t, 0, e.content[static_cast<std::size_t>(i)].substr(0, kTapeBlock));
    }
    return e.tracks;
  }

  // A volume track and its elements; the volume's length.
  int volume(const TapeVolume& v) {
    const int at = next();
    {
      std::string& t = add(true);
      put(t, 0, "LABEL" + hstr(v.name) + "S" + hstr("STREAMER") + hstr("01/02/93") + hstr("00/00/00"));
    }
    int slot = 0;
    for (const RawEntry& raw : v.extra_entries)
      put(tracks[static_cast<std::size_t>(at)], directory_offset(slot++), std::string(raw.begin(), raw.end()));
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
    for (const RawEntry& raw : d.extra_entries)
      put(tracks[static_cast<std::size_t>(at)], kVolumeTableAt + kVolumeEntry * static_cast<std::size_t>(slot++),
          std::string(raw.begin(), raw.begin() + kVolumeEntry));
    int relative = 1;
    for (const TapeVolume& v : d.volumes) {
      if (slot >= kVolumeEntries) std::abort();
      std::string entry = table_name(v.name) + be16(relative) + std::string(4, '\0');
      const int length = volume(v);
      entry += be16(length);
      put(tracks[static_cast<std::size_t>(at)], kVolumeTableAt + kVolumeEntry * static_cast<std::size_t>(slot++), entry);
      relative += length;
    }
    return relative;
  }
};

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

std::string hstr(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    out += static_cast<char>(i + 1 < text.size() ? static_cast<unsigned char>(text[i]) | 0x80 : text[i]);
  return out;
}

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

std::string mark_of(const std::uint8_t* block) {
  return std::string(reinterpret_cast<const char*>(block) + kBlockMarkOffset, kBlockMarkLength);
}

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
    label[cartridge_offset] = static_cast<char>(c);
    put(label, kBlockMarkOffset, block_mark(c, 0, -1));
  }
  out += label;
  for (int b = 1; b < tpt; ++b) {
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
  std::string& header = w.tracks[0];
  std::string fields = hstr("/++++++/") + hstr(archive_);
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

}  // namespace testsupport
