// Set-up the benchmarks share: a keyed data file open on a channel of this
// process, and the machine as start-up leaves it, running -P programs that
// the IL assembler made, served from memory to the segment cache.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "interp/core/il_loop.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "tools/ilasm/ilasm.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/element/first_access.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/element_codec.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace bench {

constexpr std::uint8_t kIndexSectors = 4;
constexpr std::uint8_t kKeyLength = 9;

// Key i of a bench data file: "R" and seven digits.
inline std::string record_key(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "R%07d", i);
  return key;
}

// Makes a data file at path with `tracks` key-area tracks and `records`
// records of `record_size` bytes (key i is record_key(i), the rest of the
// record dots), open on channel chan under `name`. The descriptor; a failure
// aborts the run.
inline int make_data_file(const std::string& path, const char* name, int chan, std::uint16_t tracks, int records,
                          std::size_t record_size) {
  vurn::KeyedGeometry g;
  g.kind = vurn::KeyedKind::kDataFile;
  g.index_sectors = kIndexSectors;
  g.key_length = kKeyLength;
  g.entry_length = kKeyLength + 3;
  g.entries_per_track = static_cast<std::uint16_t>(vurn::data_entries_per_track(kIndexSectors, g.entry_length));
  g.hash_tracks = tracks;
  std::vector<std::byte> image(vurn::element_file_size(tracks));
  for (std::uint32_t t = 0; t < tracks; ++t)
    vurn::track_head::fresh(g, t).encode(
        std::span(image).subspan(static_cast<std::size_t>(vurn::track_offset(t))).first<vurn::kTrackHeadSize>());
  const auto area = vurn::file_control_area::create(kIndexSectors, g.entry_length, kKeyLength, tracks);
  area.encode(std::span(image).last<vurn::kControlAreaSize>());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) std::abort();
  vurn::vurn_fcb& ch = vurn::vurn_work.fcb[chan];
  ch.in_use = 1;
  ch.fd = static_cast<std::int16_t>(fd);
  ch.type = vurn::FcbType::kData;
  ch.validate = 1;
  std::strcpy(ch.name, name);
  vurn::fcb_set_keyed_geometry(ch, area, image.size());
  std::vector<char> buffer(record_size);
  for (int i = 0; i < records; ++i) {
    const std::string key = record_key(i);
    std::memset(buffer.data(), '.', record_size);
    std::memcpy(buffer.data(), key.data(), key.size());
    if (cif_wrkey(0, chan, 0, key.c_str(), static_cast<int>(record_size), buffer.data()) != 1) std::abort();
  }
  return fd;
}

// The file the keyed IL loops read: 20,000 records of 100 bytes in 600
// tracks on channel 1, and 16 keys spread over it, read in turn from a table
// in X. Made on first use, removed at exit.
struct KeyTableFile {
  static constexpr int kChan = 1;
  static constexpr int kRecords = 20000;
  static constexpr int kTableKeys = 16;
  static constexpr int kTableSlot = 16;  // bytes per key in the X buffer's table

  std::string dir;
  std::vector<std::string> table;  // the keys read, in order

  explicit KeyTableFile(const std::string& tag) {
    std::string pattern = "/tmp/" + tag + ".XXXXXX";
    dir = ::mkdtemp(pattern.data());
    make_data_file(dir + "/bench.dat", "bench", kChan, 600, kRecords, 100);
    // 7919 is prime to the record count: keys spread over the tracks.
    for (int j = 0; j < kTableKeys; ++j) table.push_back(record_key((j * 7919) % kRecords));
    c_strmode = 1;
  }
  ~KeyTableFile() { std::filesystem::remove_all(dir); }

  // File kChan open on the data file as a plain data file, the key table in X.
  void put_in_machine() const {
    interp::core::open_file_entry(kChan).set_flags(0);
    for (int j = 0; j < kTableKeys; ++j)
      interp::core::str_to_hibit(table[static_cast<std::size_t>(j)].c_str(),
                                 interp::core::page().buf_x + j * kTableSlot, kTableSlot);
  }
};

inline KeyTableFile& key_table_file(const std::string& tag) {
  static KeyTableFile f(tag);
  return f;
}

// Program 1: READ KEY of file 1 by the keys of KeyTableFile's table in X; N
// counts the reads up to N1, read i takes table entry i mod 16.
inline constexpr const char* kReadKeyLoop = R"(
.program 1
loop:   INIT XP
        N
        16
        /
        N3=
        REM
        16
        *
        STR= KEY X[]
        REC=0
        1
        READ KEY miss
        N
        1
        +
        N=
        N
        N1
        IF < loop
        ESC
miss:   NOP
        .byte 0xE5      ; a miss is an error: the run ends
)";

using SegKey = std::tuple<int, int, int, int>;
inline std::map<SegKey, std::array<std::uint8_t, 256>> served_segments;

inline bool serve_segment(int pvol, int lib, int prog, int seg, std::uint8_t* code) {
  const auto it = served_segments.find({pvol, lib, prog, seg});
  if (it == served_segments.end()) return false;
  std::memcpy(code, it->second.data(), it->second.size());
  return true;
}

// The machine as start-up leaves it, no file open, running -P programs of
// library 5 on volume 0, assembled from `programs` on first use. False, with
// the reason on stderr under `tag`, if they do not assemble or the machine
// cannot be had.
inline bool start_machine(const char* programs, const char* tag) {
  using namespace interp::core;
  if (served_segments.empty()) {
    const ilasm::Assembly a = ilasm::assemble(programs);
    if (!a.ok()) {
      std::fprintf(stderr, "%s: %s\n", tag, a.error.c_str());
      return false;
    }
    for (const auto& p : a.libraries.at(0).programs)
      for (std::size_t s = 0; s < p.segments.size(); ++s)
        served_segments[{0, 5, p.number, static_cast<int>(s)}] = p.segments[s];
  }
  g_proc.stage = 0;
  g_settings.has_program_name = true;  // ESC ends the run
  g_settings.server_mode = true;
  if (!machine_alloc() || !seg_cache_alloc()) return false;
  set_segment_loader(&serve_segment);
  init_work_areas();
  for (WhenVector& v : g_machine.when) v.volume = -1;
  for (int f = 0; f < kOpenFiles; ++f) open_file_entry(f).set_free();
  return true;
}

}  // namespace bench
