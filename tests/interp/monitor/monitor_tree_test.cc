// The IL monitor's displays that ask the file access library: the file
// table with the volumes, devices and DBS access records of the open files,
// and the open volume table. Logged on to a data tree in the sandbox; the
// screens compared with golden/<name>.screen (MOKAL_UPDATE_GOLDEN writes
// them).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "interp/monitor/monitor.h"
#include "tests/interp/dbs/dbs_fixture.h"
#include "tests/interp/monitor/monitor_fixture.h"
#include "vurn/client/cif_stubs.h"

namespace {

using namespace interp::core;
using namespace interp::monitor;
using monitortest::capture_terminal;
using monitortest::expect_golden;
using monitortest::screen_of;
using monitortest::wire;

class TreeDisplaysTest : public dbstest::DbsTest {
 protected:
  void SetUp() override {
    DbsTest::SetUp();
    g_settings.server_mode = false;  // "More..." reads a key
    g_ilmon = {};
    // As at a stop: ESCAPE and CANCEL end the monitor's input.
    page().esc = 1;
    page().can = 1;
  }

  template <typename Fn>
  std::string on_terminal(const std::string& keys, Fn fn) {
    return capture_terminal(sandbox_.path("terminal"), keys, fn);
  }
};

// FT: an open data file with a DBS access record on /SYSVOL (device 0), one
// without on a volume of device 2, free entries "CLOSED"; VOL and the
// library's return globals as they were.
TEST_F(TreeDisplaysTest, FileTable) {
  store_acr("CUST", {dbstest::acr_record(-1, 2, dbstest::join({dbstest::alpha(1, 10), dbstest::number(2, 2, 4)}))});
  ASSERT_EQ(open_dbs(kCust, "CUST"), 0);
  testsupport::KeyedSpec spec;
  spec.key_length = 20;
  tree_.volume(2, "/DATA").data_file("ORDERS", spec);
  ASSERT_EQ(c_opvol(2, "/DATA"), 1) << testsupport::status_text();
  page().vol = static_cast<std::uint8_t>(c_vol);
  ASSERT_EQ(run("        STR= KEY \"ORDERS\"\n        20\n        OPENDCOM OPEN DATA ON 0 bad\n"
                "        ESC\nbad:    TRAP\n"),
            "");
  page().vol = 0;
  c_vol = 0;
  std::strcpy(c_key, "LAST");
  const std::string out = on_terminal("", [] { ilmon_show_files(); });
  expect_golden(*screen_of(out), "files");
  EXPECT_EQ(page().vol, 0);
  EXPECT_EQ(c_vol, 0);
  EXPECT_STREQ(c_key, "LAST");
}

// VT: four entries a row by a running index whatever gaps the local volume
// numbers have; "More..." when the rows are full, a key shows the rest,
// ESCAPE ends the display.
TEST_F(TreeDisplaysTest, OpenVolumeTable) {
  for (int v = 0; v < 72; ++v) {
    char name[16];
    std::snprintf(name, sizeof name, "/V%02d", v);
    tree_.volume(1, name);
    ASSERT_EQ(c_opvol(1, name), 1) << name << " " << testsupport::status_text();
  }
  ASSERT_EQ(cif_clvol(5), 1);
  ASSERT_EQ(cif_clvol(40), 1);
  const std::string out = on_terminal("\r", [] { ilmon_show_volumes(); });
  const std::size_t more = out.find(wire("More..."));
  ASSERT_NE(more, std::string::npos);
  expect_golden(*screen_of(out.substr(0, more + 7)), "volumes_first");
  expect_golden(*screen_of(out), "volumes_rest");
  EXPECT_EQ(page().status, 0);

  const std::string ended = on_terminal("\x1b", [] { ilmon_show_volumes(); });
  EXPECT_EQ(screen_of(ended)->row_text(6), screen_of(out.substr(0, more))->row_text(6));
  EXPECT_EQ(ended.find(wire("V71")), std::string::npos);
}

}  // namespace
