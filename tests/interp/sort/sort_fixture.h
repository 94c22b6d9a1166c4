// Fixture for the sort tests: the machine of MachineTreeTest (logged on,
// "/SYSVOL" as volume 0) with no sort in progress, and IL lines for the
// sort statements and routines.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/core/services.h"
#include "interp/core/transfer.h"
#include "tests/interp/machine_tree_fixture.h"

namespace sorttest {

// IL lines: push v (in as few bytes as it takes); REC := v.
inline std::string push(long long v) {
  if (v >= 0 && v <= 63) return "        " + std::to_string(v) + "\n";
  const int width = v >= -32768 && v <= 32767 ? 2 : v >= -2147483648LL && v <= 2147483647LL ? 4 : 8;
  return "        FIELD " + std::to_string(width) + " #" + std::to_string(v) + "\n";
}
inline std::string set_rec(long long rec) { return push(rec) + "        REC=\n"; }
// A sort set up for file d (-63).
inline std::string init(int d) { return push(d) + testsupport::gosub(63); }
// A key tag of n bytes from A holding key, for record rec.
inline std::string key_tag(const std::string& key, int n, long long rec) {
  return set_rec(rec) + "        STR= A \"" + key + "\"\n" + push(n) + "        SORT A\n";
}
// A numeric tag of value, length n, for record rec.
inline std::string num_tag(long long value, int n, long long rec) {
  return set_rec(rec) + push(value) + push(n) + "        SORT .\n";
}
inline std::string run_sort() { return testsupport::gosub(62); }
inline std::string open_output() { return testsupport::gosub(60); }

class SortTest : public testsupport::MachineTreeTest {
 protected:
  void SetUp() override {
    MachineTreeTest::SetUp();
    interp::core::sort_cleanup();
  }
  void TearDown() override {
    using namespace interp::core;
    sort_cleanup();
    program_reset_unhook(ResetStep::kLocks, &rec_unlock_all);
    MachineTreeTest::TearDown();
  }

  std::string tmp() const { return sandbox_.kwe() + "/tmp"; }

  // The lines of text with ".NEXT" wherever the code could outgrow its
  // segment (each line counted at its most: 12 bytes and its literal).
  static std::string paged(const std::string& text) {
    std::string out;
    std::size_t used = 0;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const std::size_t quote = line.find('"');
      const std::size_t size = 12 + (quote == std::string::npos ? 0 : line.size() - quote);
      if (used + size > 230) {
        out += "        .NEXT\n";
        used = 0;
      }
      out += line + "\n";
      used += size;
    }
    return out;
  }

  // Runs body: the run-time error it raised ("" when none).
  std::string body(const std::string& text) {
    const std::size_t before = log().size();
    run(paged(text));
    return log().size() == before ? "" : last_error();
  }

  // Names in dir that start with prefix, sorted.
  static std::vector<std::string> files(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The sort files of this process in dir (work and ordinary output).
  std::vector<std::string> own_files(const std::string& dir) const {
    std::vector<std::string> own;
    const std::string pid = std::to_string(::getpid()) + ".";
    for (const std::string& f : files(dir))
      if (f.rfind("psort" + pid, 0) == 0 || f.rfind("sort" + pid, 0) == 0) own.push_back(f);
    return own;
  }
  // The one work file of this process in dir ("" when there is none).
  std::string work_file(const std::string& dir) const {
    for (const std::string& f : own_files(dir))
      if (f.rfind("psort", 0) == 0) return testsupport::read_file(dir + "/" + f);
    return "";
  }

  // One FETCH of file n: its result (1 a record delivered, 0 the branch).
  int fetch(int n) {
    interp::core::page().n[9] = -1;
    run(push(n) + "        FETCH end\n        1\n        N9=\n        GO TO out\nend:    0\n        N9=\nout:    NOP\n");
    return static_cast<int>(interp::core::page().n[9]);
  }
  // FETCH -1 to the end: each key (Z, bit 7 cleared, up to its last byte)
  // with its REC.
  std::vector<std::pair<std::string, long long>> fetch_all() {
    std::vector<std::pair<std::string, long long>> got;
    while (fetch(-1) == 1) got.emplace_back(z_text(), interp::core::page().rec);
    return got;
  }
  static std::string z_text() {
    char text[260];
    interp::core::hibit_to_str(interp::core::page().buf_z, text, sizeof text);
    return text;
  }
};

}  // namespace sorttest
