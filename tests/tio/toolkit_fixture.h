// Fixture of the toolkit's tests: a sandbox whose "/SYSVOL" holds the
// default masks, help and message files ("/SCF", "/HELP.0", "/MESS.0"),
// written through the file access library, and the scripted screen program
// (tioscript) started on a pty.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_driver.h"
#include "tests/support/vurn_fixture.h"
#include "tio/mask_records.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace tiotest {

using testsupport::ScreenOptions;
using testsupport::ScreenProgram;
using testsupport::TermModel;

inline std::string script_program() { return MOKAL_BINARY_DIR "/tests/tio/tioscript"; }

// A mask record of `language` holding `coded` bytes.
inline std::string mask_record(int language, const std::string& coded) {
  return std::string(1, static_cast<char>(tio::kMaskLanguageBase + language)) + coded +
         std::string(1, '\0');
}

inline ScreenOptions screen(int rows, int cols) {
  ScreenOptions options;
  options.rows = rows;
  options.cols = cols;
  return options;
}

class ToolkitTest : public testsupport::LoggedOnTest {
 protected:
  void SetUp() override {
    LoggedOnTest::SetUp();
    for (const char* file : {"/SCF", "/HELP.0", "/MESS.0"}) make_keyed_file(file);
  }

  // A keyed data file with keys of up to 20 characters.
  static void make_keyed_file(const char* name) {
    const unsigned char control[3] = {3, tio::kRecordKeyMax + 3, tio::kRecordKeyMax};
    ASSERT_EQ(c_createl1(name, 2, 4, control), 1) << name << " c_status " << c_status;
  }

  // Records of one key, written in order.
  static void write_records(const char* file, const std::string& key,
                            const std::vector<std::string>& records) {
    ASSERT_EQ(c_opdata(1, file), 1) << file;
    for (const std::string& r : records) {
      char buffer[256];
      ASSERT_LE(r.size(), sizeof buffer);
      std::memcpy(buffer, r.data(), r.size());
      std::memset(c_key, 0, sizeof c_key);
      std::strncpy(c_key, key.c_str(), sizeof c_key - 1);
      c_rec = 0;
      ASSERT_EQ(c_wrkey(buffer, 1, static_cast<int>(r.size()), 0), 1) << key;
    }
    ASSERT_EQ(c_close(1), 1);
  }
  static void add_mask(const std::string& name, const std::vector<std::string>& records) {
    write_records("/SCF", name, records);
  }
  // The help text in records of at most 255 bytes.
  static void add_help(const std::string& topic, const std::string& text) {
    std::vector<std::string> records;
    for (std::size_t at = 0; at < text.size(); at += tio::kHelpRecordMax)
      records.push_back(text.substr(at, tio::kHelpRecordMax));
    write_records("/HELP.0", topic, records);
  }
  static void add_message(const std::string& key, const std::string& text) {
    write_records("/MESS.0", key, {text});
  }

  // Starts the script with "init|0|-|-|-" in front and waits until the
  // toolkit is up.
  std::unique_ptr<ScreenProgram> start(std::vector<std::string> steps, ScreenOptions options = {}) {
    steps.insert(steps.begin(), "init|0|-|-|-");
    auto program = launch(steps, options);
    EXPECT_TRUE(program->wait_report("ready"));
    std::string init;
    EXPECT_TRUE(program->next_report(&init));
    EXPECT_EQ(init, "init 0");
    return program;
  }
  std::unique_ptr<ScreenProgram> launch(const std::vector<std::string>& steps,
                                     ScreenOptions options = {}) {
    std::vector<std::string> argv{script_program()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    if (options.terminfo_dir.empty()) options.terminfo_dir = sandbox_.root();
    auto program = std::make_unique<ScreenProgram>(argv, options);
    EXPECT_TRUE(program->started());
    return program;
  }

  // The next report of the program ("" when none came).
  static std::string report(ScreenProgram& program) {
    std::string text;
    return program.next_report(&text) ? text : "";
  }
};

}  // namespace tiotest
