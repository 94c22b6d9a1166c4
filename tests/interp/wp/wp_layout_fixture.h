// Fixture for the line layout of the word-processing machine: rulers written
// into the control block as the IL program writes them, documents in the
// text file area "BOOKS" opened on channels 1 (document), 2 (new document),
// 3 (push-back spill) and 4 (merge data), the functions called from an IL
// program, and the line buffer read back in the notation of wp_fixture.h.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tests/interp/wp/wp_fixture.h"

namespace wptest {

// A ruler entry: margins and the stop bytes as the entry holds them (a
// column, or 192 / 193 and a column).
struct RulerDef {
  int left = 0;
  int right = 160;
  std::vector<int> stops = {};
  bool operator==(const RulerDef&) const = default;
};

inline constexpr int kEntries = 519;
inline constexpr int kLinePage = 1024;
inline constexpr int kRCurrentSlot = 2;

class WpLayoutTest : public WpTest {
 protected:
  void SetUp() override {
    WpTest::SetUp();
    drive_through_il();
  }

  // Rulers 1, 2, ... as given, the rest the whole line; ruler 6 as ruler 5
  // when only five are given (it keeps ruler 5's previous definition).
  static void set_rulers(std::vector<RulerDef> defs) {
    if (defs.size() == 5) defs.push_back(defs[4]);
    int at = kEntries;
    for (int r = 6; r >= 1; --r) {
      const RulerDef d = r <= static_cast<int>(defs.size()) ? defs[static_cast<std::size_t>(r - 1)] : RulerDef{};
      cb()[512 + r] = static_cast<std::uint8_t>(at - 512);
      cb()[at++] = static_cast<std::uint8_t>(d.left);
      cb()[at++] = static_cast<std::uint8_t>(d.right);
      for (const int s : d.stops) cb()[at++] = static_cast<std::uint8_t>(s);
      cb()[at++] = 0;
    }
    cb()[512] = static_cast<std::uint8_t>(at - 512);
  }

  // Ruler n as its entry holds it.
  static RulerDef ruler(int n) {
    const int start = 512 + cb()[512 + n];
    RulerDef d{cb()[start], cb()[start + 1], {}};
    for (int at = start + 2; cb()[at] != 0; ++at) d.stops.push_back(cb()[at]);
    return d;
  }

  // The current ruler code (and the pending one, at its ruler's margin, as
  // the IL program keeps them).
  static void use_ruler(int code) {
    set8(wpc::kRulerCode, code);
    set8(wpc::kPendingRuler, code);
    set8(wpc::kPendingMargin, ruler(code & 15).left);
    set8(wpc::kLeftMargin, ruler(code & 15).left);
  }

  // A fresh edit: the control block cleared but for the stream pointers and
  // the codes, every channel closed, the document (and merge data) opened.
  void begin(const std::string& document, const std::string& merge = "") {
    for (int chan = 1; chan <= 5; ++chan) (void)cif_closchan(chan);
    std::memset(cb(), 0, 3327);
    std::memset(interp::core::page().buf_r, 0, 256);
    set16(wpc::kInputPtr, kInput + kLast);
    set16(wpc::kOutputPtr, kOutput);
    set16(wpc::kPushBackPtr, kPushBack + kLast);
    set16(wpc::kClipPtr, kMerge + kLast);
    set8(wpc::kInputChannel, 1);
    set8(wpc::kOutputChannel, 2);
    set8(wpc::kMergeState, 131);
    set8(wpc::kDecimalTabCode, 0xA3);  // '#'
    set8(wpc::kRightTabCode, 0xC0);    // '@'
    set8(wpc::kRulerFill, 0xAD);       // '-'
    set8(wpc::kParagraphCode, 160);
    interp::core::page().decimal_char = 0xAE;  // '.'
    ++runs_;
    const std::string n = std::to_string(runs_);
    ASSERT_EQ(open(1, document.c_str()), 0) << document;
    ASSERT_EQ(open(2, ("NEW" + n).c_str(), true), 0);
    ASSERT_EQ(open(3, ("SPILL" + n).c_str(), true), 0);
    if (!merge.empty()) {
      ASSERT_EQ(open(4, merge.c_str()), 0);
    }
  }

  // The line buffer, columns 0..161, trailing empty columns left out.
  static std::string line() {
    const std::uint8_t* r = interp::core::page().buf_r;
    int n = 162;
    while (n > 0 && r[n - 1] == 0) --n;
    return shown(std::string_view(reinterpret_cast<const char*>(r), static_cast<std::size_t>(n)));
  }
  static void set_line(const std::string& text) {
    std::memset(interp::core::page().buf_r, 0, 256);
    std::memcpy(interp::core::page().buf_r, text.data(), text.size());
  }
  // Function 21; the line loaded.
  std::string load() {
    EXPECT_EQ(call(21), "");
    return line();
  }
  // The new document so far: what went to channel 2 and what the output
  // block holds.
  std::string output() const {
    std::string out = host_file(new_host());
    out.append(reinterpret_cast<const char*>(mem(kOutput)), static_cast<std::size_t>(get16(wpc::kOutputPtr) - kOutput));
    return out;
  }
  std::string new_host() const { return "new" + std::to_string(runs_); }
  // The input's next n characters (read as the machine reads them).
  static std::string next_input(int n) {
    Primitives p;
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(p.next());
    return s;
  }

  int runs_ = 0;
};

}  // namespace wptest
