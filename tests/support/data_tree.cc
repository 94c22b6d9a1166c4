/*
 * Lays out on the host file system the devices, volumes and elements a test starts from, and reads
 * files back as bytes for checking. DataTree makes the directories and hands out a Volume, whose
 * builders turn a MOKAL name into a host path, compose the contents and replace what stood there.
 * Sectors are filled with sector_pattern, so a test can tell from the bytes which sector it got.
 * FileBytes loads a file once, when constructed, and does not see later changes.
 */
#include "tests/support/data_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <span>

#include "vurn/format/element_codec.h"
#include "vurn/format/element_format.h"
#include "vurn/format/library_codec.h"
#include "vurn/format/library_format.h"
#include "vurn/names/names.h"
#include "vurn/text/tfa_dir.h"
#include "vurn/text/tfa_index.h"
#include "vurn/text/txtchan.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

std::string host_of(const std::string& mokal_name) {
  char host[64] = {};
  vurn::name_to_hostname(mokal_name.c_str(), host);
  return host;
}

// O_TRUNC keeps the tail of a longer old file from surviving. The mode is set by fchmod because
// open applies the umask and ignores the mode for a file that already exists.
bool write_image(const std::string& path, std::span<const std::byte> bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::fchmod(fd, mode);
  ::close(fd);
  return ok;
}

// Whatever element_file_size counts beyond the sectors stays zero.
std::vector<std::byte> sector_file_image(std::uint16_t tracks) {
  std::vector<std::byte> image(vurn::element_file_size(tracks));
  for (std::uint32_t t = 0; t < tracks; ++t)
    for (std::uint32_t s = 0; s < vurn::kSectorsPerTrack; ++s) {
      const std::vector<std::uint8_t> pattern = sector_pattern(t, s);
      std::memcpy(image.data() + vurn::sector_offset(t, s), pattern.data(), pattern.size());
    }
  return image;
}

}  // namespace

// ---- Byte inspector -----------------------------------------------------------

FileBytes::FileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    bytes_.resize(static_cast<std::size_t>(st.st_size));
    // An empty file counts as read, with no bytes; a short read does not, and the partial bytes
    // are then dropped.
    ok_ = ::pread(fd, bytes_.data(), bytes_.size(), 0) == static_cast<ssize_t>(bytes_.size());
  }
  ::close(fd);
  if (!ok_) bytes_.clear();
}

// Past the end, and after a failed load, this gives 0, and le16 follows suit. The range methods
// differ: hex and dump return an empty string and all_zero returns false when the range leaves the
// file.
std::uint8_t FileBytes::u8(std::uint64_t offset) const { return offset < bytes_.size() ? bytes_[offset] : 0; }

// Low byte first: the bytes 34 12 read as 0x1234.
std::uint16_t FileBytes::le16(std::uint64_t offset) const {
  return static_cast<std::uint16_t>(u8(offset) | u8(offset + 1) << 8);
}

std::string FileBytes::hex(std::uint64_t offset, std::size_t length) const {
  if (offset + length > bytes_.size()) return "";
  std::string text;
  char cell[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(cell, sizeof cell, i == 0 ? "%02x" : " %02x", bytes_[offset + i]);
    text += cell;
  }
  return text;
}

std::string FileBytes::dump(std::uint64_t offset, std::size_t length) const {
  if (offset + length > bytes_.size()) return "";
  std::string out;
  std::string previous;
  bool folded = false;
  for (std::size_t at = 0; at < length; at += 16) {
    const std::size_t n = std::min<std::size_t>(16, length - at);
    const std::string cells = hex(offset + at, n);
    // A full row equal to the last printed one is folded, and a run of them becomes a single "*":
    // 64 equal bytes give one row and one "*". `previous` starts empty, so the first row is always
    // printed.
    if (cells == previous && n == 16) {
      if (!folded) out += "*\n";
      folded = true;
      continue;
    }
    previous = cells;
    folded = false;
    char head[16];
    std::snprintf(head, sizeof head, "%08llx  ", static_cast<unsigned long long>(offset + at));
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = bytes_[offset + at + i];
      text += b >= 32 && b < 127 ? static_cast<char>(b) : '.';
    }
    out += head + cells + " |" + text + "|\n";
  }
  return out;
}

// A range beyond the end is not zero, so a missing file cannot pass as a cleared one. An empty
// range inside the file is.
bool FileBytes::all_zero(std::uint64_t offset, std::size_t length) const {
  if (offset + length > bytes_.size()) return false;
  return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length),
                     [](std::uint8_t b) { return b == 0; });
}

// Track 2, sector 5 begins with "t00002s05", without a terminating NUL, and the rest is filled
// with the byte 5.
std::vector<std::uint8_t> sector_pattern(std::uint32_t track, std::uint32_t sector) {
  std::vector<std::uint8_t> bytes(vurn::kSectorSize, static_cast<std::uint8_t>(sector));
  char mark[16];
  const int len = std::snprintf(mark, sizeof mark, "t%05us%02u", track, sector);
  std::copy(mark, mark + len, bytes.begin());
  return bytes;
}

// ---- Libraries ------------------------------------------------------------------

std::vector<std::byte> library_image(const std::string& mokal_name, const LibrarySpec& spec) {
  std::vector<std::byte> image(vurn::element_file_size(spec.tracks));
  vurn::lib_control_area area;
  area.control = {spec.index_key, spec.control1, static_cast<std::uint8_t>(spec.number)};
  area.name = vurn::lib_name_field(mokal_name.c_str());
  area.installed = spec.installed ? 1 : 0;
  // The control area takes the last bytes of the file, behind the tracks.
  area.encode(std::span(image).last<vurn::kControlAreaSize>());

  vurn::library_info info = vurn::library_info::fresh(area, spec.tracks);
  info.installed = area.installed;
  std::uint32_t next = info.next_free;
  std::uint32_t end = next;
  for (const LibraryProgram& p : spec.programs) {
    // A `first` of 0 puts the program right behind the one before it in the spec, so the order of
    // the programs matters; another value moves the position there.
    if (p.first != 0) next = static_cast<std::uint32_t>(p.first);
    const auto entry = static_cast<std::size_t>(p.number) * 2;
    image[entry] = static_cast<std::byte>(next / vurn::kSectorsPerTrack);
    // The sector within the track sits in the low six bits and the state in the top two: sector 5
    // with state 1 gives 0x45, with state 2 0x85.
    image[entry + 1] = static_cast<std::byte>((next % vurn::kSectorsPerTrack) | (p.state << 6));
    image[vurn::kLibSizeTable + static_cast<std::size_t>(p.number)] = static_cast<std::byte>(p.sectors);
    for (int k = 0; k < p.sectors; ++k, ++next) {
      const std::vector<std::uint8_t> pattern =
          sector_pattern(next / vurn::kSectorsPerTrack, next % vurn::kSectorsPerTrack);
      // Sectors beyond the library's tracks are not written, yet `next` still moves on and the
      // tables still name them. A spec can thus describe a program that runs past the end.
      if ((next + 1) * vurn::kSectorSize <= spec.tracks * vurn::kTrackSize)
        std::memcpy(image.data() + next * vurn::kSectorSize, pattern.data(), pattern.size());
    }
    // A later program may lie lower than an earlier one. With 3 sectors at 40 and then 2 at 20,
    // the end stays 43 instead of falling back to 22.
    end = std::max(end, next);
  }
  info.next_free = static_cast<std::uint16_t>(end);
  // Encoded last, because the next free sector is known only after all programs are placed.
  info.encode(std::span(image).subspan<vurn::kLibInfo, vurn::kLibInfoSize>());
  return image;
}

// ---- Tree -------------------------------------------------------------------------

std::string Volume::path(const std::string& mokal_name, const std::string& suffix) const {
  return dir_ + "/" + host_of(mokal_name) + suffix;
}

// The kind in the caller's spec does not count; it is overwritten in this copy, so one spec can
// serve both data_file and directory.
std::string Volume::data_file(const std::string& mokal_name, KeyedSpec spec) {
  spec.kind = KeyedFileKind::kData;
  const std::string p = path(mokal_name, ".dat");
  write_keyed_file(p, spec);
  return p;
}

std::string Volume::directory(const std::string& mokal_name, KeyedSpec spec) {
  spec.kind = KeyedFileKind::kDirectory;
  const std::string p = path(mokal_name, ".dir");
  write_keyed_file(p, spec);
  return p;
}

std::string Volume::work_file(const std::string& mokal_name, std::uint16_t tracks) {
  const std::string p = path(mokal_name, ".tmp");
  write_image(p, sector_file_image(tracks), 02660);
  return p;
}

std::string Volume::resident_area(const std::string& mokal_name, std::uint16_t tracks) {
  const std::string p = path(mokal_name, ".res");
  write_image(p, sector_file_image(tracks), 02660);
  return p;
}

std::string Volume::library(const std::string& mokal_name, const LibrarySpec& spec) {
  const std::string p = path(mokal_name, ".lib");
  write_image(p, library_image(mokal_name, spec), 02660);
  const std::string number_link = dir_ + "/." + std::to_string(spec.number) + ".lib";
  std::error_code ec;
  // create_hard_link fails when the name exists, and an old link may still lead to another
  // library. Of two libraries built with the same number, the later one thus gets the link. The
  // error code lets a missing link pass.
  fs::remove(number_link, ec);
  fs::create_hard_link(p, number_link, ec);
  return p;
}

// This element is a directory with an index file in it. Calling it again resets the index to a
// bare header but leaves other files in the directory alone.
std::string Volume::tfa(const std::string& mokal_name) {
  const std::string p = path(mokal_name, ".tfa");
  fs::create_directories(p);
  std::array<std::byte, vurn::kTfadirHeaderSize> header{};
  vurn::tfadir_header{}.encode(header);
  write_image(p + "/" + vurn::kTfadirFileName, header, 02660);
  return p;
}

std::string Volume::tfa(const std::string& mokal_name, const std::vector<TextDocument>& documents) {
  const std::string dir = tfa(mokal_name);
  const std::string index_path = dir + "/" + vurn::kTfadirFileName;
  const int fd = ::open(index_path.c_str(), O_RDWR);
  if (fd < 0) return dir;
  vurn::tfadir_header header;
  if (vurn::tfadir_read_header(fd, header) == vurn::IndexResult::kOk) {
    for (const TextDocument& doc : documents) {
      vurn::tfadir_entry e = vurn::tfadir_make_entry(
          doc.name, static_cast<std::uint8_t>(doc.type | (doc.converted ? vurn::kTfadirConverted : 0)));
      e.timestamp = doc.timestamp;
      std::string host = vurn::txtchmng_host_name(doc.name, nullptr);
      if (vurn::txtchmng_needs_number(doc.name)) {
        // Takes the first number whose host name is still free, from 000 up, and records its three
        // digits in the entry, without a NUL. Two documents that map to the same host names get
        // 000 and 001.
        for (int n = 0; n < 1000; ++n) {
          char digits[12];
          std::snprintf(digits, sizeof digits, "%03d", n);
          host = vurn::txtchmng_host_name(doc.name, digits);
          if (!fs::exists(dir + "/" + host)) {
            std::memcpy(e.digits.data(), digits, 3);
            break;
          }
        }
      }
      vurn::EntryPlace at;
      (void)vurn::tfadir_insert(fd, header, e, at);
      // The file has to exist before the next document is handled, as the search for a free number
      // looks at the directory and not at the index.
      write_image(dir + "/" + host,
                  std::span(reinterpret_cast<const std::byte*>(doc.content.data()), doc.content.size()), 0660);
    }
  }
  ::close(fd);
  return dir;
}

std::vector<std::string> Volume::entries() const {
  std::vector<std::string> names;
  std::error_code ec;
  // Names starting with a dot are listed too, among them a library's number link such as
  // ".12.lib". A directory that cannot be read gives an empty list.
  for (const fs::directory_entry& e : fs::directory_iterator(dir_, ec))
    names.push_back(e.path().filename().string());
  // The iterator's order is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::string DataTree::device(int dev) const {
  const std::string dir = root_ + "/" + std::to_string(dev) + ".device";
  fs::create_directories(dir);
  return dir;
}

// Volume "/SYSVOL" on device 0 becomes "0.device/%sysvol" under the root. Directories that exist
// are kept with their contents, so asking again for a volume gives the same one.
Volume DataTree::volume(int dev, const std::string& mokal_name) const {
  const std::string dir = device(dev) + "/" + host_of(mokal_name);
  fs::create_directories(dir);
  return Volume(dir);
}

}  // namespace testsupport
