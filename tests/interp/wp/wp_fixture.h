// Fixture for in-process tests of the word-processing machine: a logged-on
// process with "/SYSVOL" and a text file area "BOOKS" holding the documents
// a test makes, a machine with two memory segments (partition of 20480
// bytes), the control block at 4096 and the stream blocks behind it, and a
// helper that runs one function under the restart point, called directly
// or from an IL program.
//
// Layout of the partition (IL offsets):
//   4096   control block (3327 bytes)
//   8192   input block       9216   output block
//   10240  push-back block   11264  clipboard block
//   12288  merge block       13312  a block at no 4096 boundary
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/wp/wp_block.h"
#include "interp/wp/wp_control.h"
#include "interp/wp/wp_machine.h"
#include "interp/wp/wp_streams.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "tests/support/sandbox.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace wptest {

// The text notation of the word-processing tests: ' ' the blank 160, any
// other printable ASCII character with bit 7 set, and
//   '|' 141 hard return   '>' 139 tab      '^' 143 indent mark
//   '/' 138 soft line end '~' 255 filler   '$' 131 end of document
//   '_' 0 (an empty column)                "[hh]" the byte hh (hex)
inline std::string wp(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int b = 0;
    switch (c) {
      case ' ': b = 160; break;
      case '|': b = 141; break;
      case '>': b = 139; break;
      case '^': b = 143; break;
      case '/': b = 138; break;
      case '~': b = 255; break;
      case '$': b = 131; break;
      case '_': b = 0; break;
      case '[':
        b = std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16);
        i += 3;
        break;
      default: b = static_cast<unsigned char>(c) | 0x80; break;
    }
    out += static_cast<char>(b);
  }
  return out;
}

// Bytes in the notation of wp().
inline std::string shown(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const int b = static_cast<unsigned char>(ch);
    switch (b) {
      case 160: out += ' '; continue;
      case 141: out += '|'; continue;
      case 139: out += '>'; continue;
      case 143: out += '^'; continue;
      case 138: out += '/'; continue;
      case 255: out += '~'; continue;
      case 131: out += '$'; continue;
      case 0: out += '_'; continue;
      default: break;
    }
    const int plain = b & 0x7F;
    if (b >= 0xA1 && plain > ' ' && plain < 0x7F && std::string_view("|>^/~$_[").find(static_cast<char>(plain)) == std::string_view::npos) {
      out += static_cast<char>(plain);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "[%02x]", b);
      out += hex;
    }
  }
  return out;
}

// text, the end code and fillers to a whole number of blocks: a document as
// the machine stores it.
inline std::string stored(const std::string& text) {
  std::string s = text + '\x83';
  s.resize((s.size() + 1023) / 1024 * 1024, '\xff');
  return s;
}

using interp::wp::Field;
namespace wpc = interp::wp::wpc;

inline constexpr int kControl = 4096;
inline constexpr int kInput = 8192;
inline constexpr int kOutput = 9216;
inline constexpr int kPushBack = 10240;
inline constexpr int kClip = 11264;
inline constexpr int kMerge = 12288;
inline constexpr int kOddBlock = 13312;
inline constexpr int kPartition = 20480;
inline constexpr int kLast = 1023;  // a block's last byte

// The partition byte at an IL offset.
inline std::uint8_t* mem(int offset) { return interp::core::part() + offset; }

class WpTest : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    SysvolTreeTest::SetUp();
    using namespace interp::core;
    errlog_ = sandbox_.kwe() + "/log/kwe_errlog";
    ::setenv("KWE_ERRLOG", errlog_.c_str(), 1);
    g_proc = ProcessState{};
    g_proc.root = sandbox_.kwe();
    g_proc.stage = 0;
    g_proc.login_name = "tester";
    g_proc.logged_on = true;
    g_settings = StartSettings{};
    spinetest::reset_process_state();
    g_settings.server_mode = true;
    g_settings.has_program_name = true;  // a mode-0 error ends the call
    ASSERT_TRUE(machine_alloc());
    init_work_areas();
    ASSERT_GE(mem_segment_alloc(80), 0);
    ASSERT_GE(mem_segment_alloc(80), 0);
    ASSERT_EQ(g_machine.part_size, static_cast<std::size_t>(kPartition));
    nreg_set(24, kControl);
    // Reading pointers stand on their block's last byte (used up), the
    // output and clipboard on their first free byte.
    set16(wpc::kInputPtr, kInput + kLast);
    set16(wpc::kOutputPtr, kOutput);
    set16(wpc::kPushBackPtr, kPushBack + kLast);
    set16(wpc::kClipPtr, kClip);
    set8(wpc::kInputChannel, 1);
    set8(wpc::kOutputChannel, 2);
    ASSERT_EQ(cif_opvol(0, "/SYSVOL"), 1) << testsupport::status_text();
  }
  void TearDown() override {
    interp::core::g_restart_set = 0;
    if (il_driver_) interp::core::seg_cache_free();
    interp::core::machine_free();
    SysvolTreeTest::TearDown();
  }

  // From here on call() runs each function as an IL program does: program
  // 1 of library 5 calls system routine -236 with GOSUB and ends with ESC.
  void drive_through_il() {
    using namespace interp::core;
    ilasm::Assembly a = ilasm::assemble(".library T 5\n.program 1\n        FIELD 2 #-236\n        GOSUB\n        ESC\n");
    ASSERT_TRUE(a.ok()) << a.error;
    spinetest::g_segments.clear();
    spinetest::g_segments[{0, 5, 1, 0}] = a.libraries.at(0).programs.at(0).segments.at(0);
    ASSERT_TRUE(seg_cache_alloc());
    set_segment_loader(&spinetest::memory_loader);
    for (WhenVector& v : g_machine.when) v.volume = -1;
    il_driver_ = true;
  }

  // The area "BOOKS" with the documents, open as the current TFA.
  void books(const std::vector<testsupport::TextDocument>& documents) {
    dir_ = sysvol_.tfa("BOOKS", documents);
    ASSERT_EQ(cif_opentfa(c_vol, "BOOKS"), 1) << testsupport::status_text();
    interp::core::page().tfa = static_cast<std::uint8_t>(c_tfa);
  }
  std::string host_file(const std::string& host_name) const { return testsupport::read_file(dir_ + "/" + host_name); }

  // Function 6 (open) or 5 (create) of a document on a channel; STATUS.
  int open(int chan, const char* name, bool create = false) {
    interp::core::str_to_hibit(name, interp::core::page().key, 20);
    interp::core::nreg_set(0, chan);
    interp::core::nreg_set(1, 0);
    EXPECT_EQ(call(create ? 5 : 6), "");
    return interp::core::page().status;
  }

  // Runs function f under the restart point: the text of the error it
  // raised, "" when none.
  std::string call(int f) {
    interp::core::page().flag[0] = static_cast<std::uint8_t>(f);
    if (il_driver_) return run_il(1);
    return guarded([] {
      interp::core::g_restart_set = 1;
      interp::wp::wp_machine();
    });
  }
  // Runs program n of library 5 (drive_through_il) until its ESC: the text
  // of the error it raised, "" when none.
  std::string run_il(int n) {
    using namespace interp::core;
    return guarded([n] {
      g_machine.sp = 0;
      g_machine.gsp = 0;
      g_restart_set = 1;
      seg_load(0, 5, n, 0);
      g_restart_set = 0;
      il_run_restartable();
      g_proc.stop = 0;
    });
  }
  // Runs body under the restart point: the text of the run-time error
  // reported meanwhile, "" when none.
  template <typename Body>
  std::string guarded(Body body) {
    using namespace interp::core;
    const std::size_t before = testsupport::read_file(errlog_).size();
    if (sigsetjmp(g_restart_point, 1) != 0) {
      g_restart_set = 0;
      g_proc.stop = 0;
    } else {
      body();
      g_restart_set = 0;
    }
    const std::string log = testsupport::read_file(errlog_);
    if (log.size() == before) return "";
    const std::string tag = "KWE SYSTEM ERROR: ";
    const std::size_t at = log.rfind(tag);
    return log.substr(at + tag.size(), log.find('\n', at) - at - tag.size());
  }
  // Function 17 with byte c; STATUS.
  int put(int c) {
    interp::core::nreg_set(1, c);
    EXPECT_EQ(call(17), "");
    return interp::core::page().status;
  }

  static std::uint8_t* cb() { return mem(kControl); }
  static int get8(Field f) { return cb()[f.offset]; }
  static int get16(Field f) { return cb()[f.offset] | cb()[f.offset + 1] << 8; }
  static void set8(Field f, int v) { cb()[f.offset] = static_cast<std::uint8_t>(v); }
  static void set16(Field f, int v) {
    cb()[f.offset] = static_cast<std::uint8_t>(v & 0xFF);
    cb()[f.offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  static std::string work() {
    return std::string(reinterpret_cast<const char*>(cb() + wpc::kWorkArea.offset), static_cast<std::size_t>(get8(wpc::kWorkCount)));
  }

  std::string errlog_;
  std::string dir_;
  bool il_driver_ = false;
};

// The machine's streams on the control block, for the primitives alone.
struct Primitives {
  interp::wp::Block block = interp::wp::Block::locate();
  interp::wp::Streams streams{block};
  int next() { return streams.next(wpc::kInputPtr); }
};

}  // namespace wptest
