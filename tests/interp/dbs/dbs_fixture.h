// Fixture for DBS run in this process: logged on to the file access library
// with "/SYSVOL" as volume 0, the access-record file ACR open as file 13
// (where the DBS open opcode reads) and the data files CUST and PLACES
// open as files 3 and 4; access records stored by the test; the DBS open
// and access opcodes run as assembled IL programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interp/core/dbs_port.h"
#include "interp/core/file_statements.h"
#include "interp/core/read_cache.h"
#include "interp/core/il_loop.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/transfer.h"
#include "interp/dbs/dbs.h"
#include "interp/statements/messages.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/chan_fixture.h"
#include "tools/ilasm/ilasm.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace dbstest {

using Bytes = std::vector<std::uint8_t>;

// Field definitions of an access record.
inline Bytes alpha(int f, int max) { return {static_cast<std::uint8_t>(f), 0, static_cast<std::uint8_t>(max)}; }
inline Bytes date(int f, int code) { return {static_cast<std::uint8_t>(f), 32, static_cast<std::uint8_t>(code)}; }
inline Bytes time_of_day(int f, int code) { return {static_cast<std::uint8_t>(f), 33, static_cast<std::uint8_t>(code)}; }
// A number of n bytes; picture: bit 7 sign, bits 6-3 digits, 2-0 decimals.
inline Bytes number(int f, int n, int digits, int decimals = 0, int flag = 0) {
  return {static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(64 + n),
          static_cast<std::uint8_t>(digits << 3 | decimals), static_cast<std::uint8_t>(flag)};
}
inline Bytes calc(int f, int digits, const Bytes& code, int flag = 0) {
  Bytes d{static_cast<std::uint8_t>(f), 128, static_cast<std::uint8_t>(digits << 3), static_cast<std::uint8_t>(flag),
          static_cast<std::uint8_t>(code.size())};
  d.insert(d.end(), code.begin(), code.end());
  return d;
}
inline Bytes indirect(int f, int pointer, int file, int target) {
  return {static_cast<std::uint8_t>(f), 129, static_cast<std::uint8_t>(pointer), static_cast<std::uint8_t>(file),
          static_cast<std::uint8_t>(target)};
}
inline Bytes substring(int f, int source, int start, int length) {
  return {static_cast<std::uint8_t>(f), 130, static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(start),
          static_cast<std::uint8_t>(length)};
}
inline Bytes concat(int f, const Bytes& items) {
  Bytes d{static_cast<std::uint8_t>(f), 131, static_cast<std::uint8_t>(items.size())};
  d.insert(d.end(), items.begin(), items.end());
  return d;
}
// A text as a high-bit string.
inline Bytes hibit(const std::string& text) {
  if (text.empty()) return {0};
  Bytes b;
  for (char c : text) b.push_back(static_cast<std::uint8_t>(c | 0x80));
  b.back() &= 0x7F;
  return b;
}
inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// A definition record: sequence number (negative for the last), highest
// field number, the definitions.
inline Bytes acr_record(int sequence, int highest, const Bytes& definitions) {
  Bytes r{1, static_cast<std::uint8_t>(static_cast<std::int8_t>(sequence)), static_cast<std::uint8_t>(highest >> 8),
          static_cast<std::uint8_t>(highest & 0xFF), 0, 0};
  r.insert(r.end(), definitions.begin(), definitions.end());
  return r;
}

// The definitions split over records of at most `chunk` definition bytes
// (a definition may run on into the next record), the last negative.
inline std::vector<Bytes> acr_records(int highest, const Bytes& definitions, std::size_t chunk = 200) {
  std::vector<Bytes> records;
  for (std::size_t at = 0; at < definitions.size(); at += chunk) {
    const std::size_t end = std::min(definitions.size(), at + chunk);
    const int sequence = static_cast<int>(records.size()) + 1;
    records.push_back(acr_record(end == definitions.size() ? -sequence : sequence, sequence == 1 ? highest : 0,
                                 Bytes(definitions.begin() + static_cast<std::ptrdiff_t>(at),
                                       definitions.begin() + static_cast<std::ptrdiff_t>(end))));
  }
  return records;
}

// What the DBS access opcode left.
struct Access {
  int status = -1;        // STATUS
  std::int64_t n1 = 0;    // N1 (the result kind after function 0)
  std::int64_t n2 = 0;    // N2, the numeric cell
  std::string a;          // A as text
  Bytes a_bytes;          // A as a high-bit string, up to its last byte
  std::string error;      // the run-time error raised, "" when none
};

class DbsTest : public testsupport::SysvolTreeTest {
 protected:
  static constexpr int kAcrFile = 13;
  static constexpr int kCust = 3;
  static constexpr int kPlaces = 4;

  void SetUp() override {
    using namespace interp::core;
    SysvolTreeTest::SetUp();
    errlog_ = sandbox_.kwe() + "/log/kwe_errlog";
    ::setenv("KWE_ERRLOG", errlog_.c_str(), 1);
    ::unsetenv("DBS_DEBUG");
    c_strmode = 1;
    g_proc = ProcessState{};
    g_proc.root = sandbox_.kwe();
    g_proc.stage = 0;
    g_proc.login_name = "tester";
    g_proc.logged_on = true;
    g_settings = StartSettings{};
    g_settings.server_mode = true;
    g_settings.has_program_name = true;  // ESC or an error ends the run
    spinetest::g_segments.clear();
    ASSERT_TRUE(machine_alloc());
    ASSERT_TRUE(seg_cache_alloc());
    set_segment_loader(&spinetest::memory_loader);
    init_work_areas();
    for (WhenVector& v : g_machine.when) v.volume = -1;
    g_machine.sp = 0;
    g_machine.gsp = 0;
    for (int f = 0; f < kOpenFiles; ++f) open_file_entry(f).set_free();
    page().decimal_char = '.' | 0x80;
    page().thousands_char = ',' | 0x80;
    page().tfa = 255;
    start_reset_volume_handles();
    start_reset_data_state();
    testsupport::KeyedSpec spec;
    spec.key_length = 20;
    spec.index_sectors = 3;
    spec.tracks = 8;
    sysvol_.data_file("ACR", spec);
    sysvol_.data_file("CUST", spec);
    sysvol_.data_file("PLACES", spec);
    ASSERT_EQ(run("        STR= KEY \"ACR\"\n        13\n        OPENDCOM OPEN DATA ON 0 bad\n"
                  "        STR= KEY \"CUST\"\n        3\n        OPENDCOM OPEN DATA ON 0 bad\n"
                  "        STR= KEY \"PLACES\"\n        4\n        OPENDCOM OPEN DATA ON 0 bad\n"
                  "        ESC\nbad:    TRAP\n"),
              "");
  }

  void TearDown() override {
    using namespace interp::core;
    using interp::dbs::dbs_close_all;
    using interp::statements::g_trace_flags;
    using interp::statements::kTraceDbs;
    dbs_close_all();
    g_trace_flags = static_cast<std::uint8_t>(g_trace_flags & ~kTraceDbs);
    program_reset_unhook(ResetStep::kData, &dbs_close_all);
    read_cache_drop();
    program_reset_unhook(ResetStep::kLocks, &rec_unlock_all);
    g_restart_set = 0;
    seg_cache_free();
    machine_free();
    c_strmode = 0;
    SysvolTreeTest::TearDown();
  }

  // Runs body as program 1 of library 5 until ESC or an error: the text of
  // the error it raised, "" when none.
  std::string run(const std::string& body) {
    using namespace interp::core;
    const std::string text = ".library T 5\n.program 1\n" + body + "        ESC\n";
    ilasm::Assembly a = ilasm::assemble(text);
    EXPECT_TRUE(a.ok()) << a.error;
    if (!a.ok()) return a.error;
    for (const auto& l : a.libraries)
      for (const auto& p : l.programs)
        for (std::size_t s = 0; s < p.segments.size(); ++s)
          spinetest::g_segments[{0, 5, p.number, static_cast<int>(s)}] = p.segments[s];
    g_machine.sp = 0;
    seg_cache_free();
    EXPECT_TRUE(seg_cache_alloc());
    const std::size_t before = testsupport::read_file(errlog_).size();
    if (sigsetjmp(g_restart_point, 1) == 0) {
      g_restart_set = 1;
      seg_load(0, 5, 1, 0);
      g_restart_set = 0;
      il_run_restartable();
    } else {
      g_restart_set = 0;
      g_proc.stop = 0;
    }
    const std::string log = testsupport::read_file(errlog_);
    if (log.size() == before) return "";
    const std::string tag = "KWE SYSTEM ERROR: ";
    const std::size_t at = log.rfind(tag);
    if (at == std::string::npos || at < before) return "?";
    return log.substr(at + tag.size(), log.find('\n', at) - at - tag.size());
  }

  // Stores the records under `name` in the access-record file.
  void store_acr(const std::string& name, const std::vector<Bytes>& records) {
    for (const Bytes& r : records) put_record(kAcrFile, name, r);
  }

  // Writes a record under key into file n with the library (no DBS).
  void put_record(int n, const std::string& key, const Bytes& record) {
    std::memset(c_key, 0, sizeof c_key);
    std::strcpy(c_key, key.c_str());
    c_rec = 0;
    Bytes copy = record;
    ASSERT_EQ(c_wrkey(reinterpret_cast<char*>(copy.data()), n, static_cast<int>(copy.size()), 0), 1)
        << testsupport::status_text();
  }

  // The record under key in file n as the library reads it ("" when none);
  // *rec := its number.
  Bytes get_record(int n, const std::string& key, std::int32_t* rec = nullptr) {
    std::memset(c_key, 0, sizeof c_key);
    std::strcpy(c_key, key.c_str());
    c_rec = 0;
    char buffer[256];
    if (c_rdkey(buffer, n, 0) != 1) return {};
    if (rec != nullptr) *rec = c_rec;
    return Bytes(buffer, buffer + c_strl);
  }

  // The DBS open opcode on file n with the access record `name`: STATUS.
  int open_dbs(int n, const std::string& name, std::string* error = nullptr) {
    const std::string e = run("        " + std::to_string(n) + "\n        DBS OPEN \"" + name + "\", 0\n");
    if (error != nullptr) *error = e;
    EXPECT_TRUE(error != nullptr || e.empty()) << e;
    return interp::core::page().status;
  }

  // The DBS access opcode: N22 := file, N0 := field, N1 := function, N2 :=
  // number, A := text (a high-bit string of up to 256 bytes from A on).
  Access access(int file, int field, int function, std::int64_t number = 0, const Bytes& text = {0}) {
    using namespace interp::core;
    page().n[22] = file;
    page().n[0] = field;
    page().n[1] = function;
    page().n[2] = number;
    std::memcpy(page().a, text.data(), text.size());
    Access r;
    r.error = run("        DBSQVAccess\n");
    r.status = page().status;
    r.n1 = page().n[1];
    r.n2 = page().n[2];
    char buffer[260];
    hibit_to_str(page().a, buffer, sizeof buffer);
    r.a = buffer;
    const std::uint8_t* s = page().a;
    for (int i = 0; i < 256; ++i) {
      r.a_bytes.push_back(s[i]);
      if ((s[i] & 0x80) == 0) break;
    }
    return r;
  }
  Access store_alpha(int file, int field, const std::string& text) { return access(file, field, 3, 0, hibit(text)); }
  Access store_number(int file, int field, std::int64_t v) { return access(file, field, 4, v); }
  Access get_alpha(int file, int field) { return access(file, field, 1); }
  Access get_number(int file, int field) { return access(file, field, 2); }

  std::string errlog_;
};

}  // namespace dbstest
