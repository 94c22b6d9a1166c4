// Error texts read from the installed interface header.
#include "vurn/client/vurn_errtext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"
#include "vurn/l_vurnerr.h"

namespace {

class VurnErrtextTest : public testsupport::SandboxTest {
 protected:
  void install(const std::string& text) {
    std::filesystem::create_directories(sandbox_.kwe() + "/include");
    ASSERT_TRUE(testsupport::write_file(sandbox_.kwe() + "/include/l_vurnif", text));
  }
  std::string text(int code, int* found = nullptr) {
    char buffer[128];
    const int r = vurn_errtext(code, buffer, sizeof buffer);
    if (found != nullptr) *found = r;
    return buffer;
  }
};

// The header the build installs gives every code of the library's table
// exactly its text.
TEST_F(VurnErrtextTest, TheInstalledHeaderGivesEveryTableText) {
  const std::string header = testsupport::read_file(std::string(MOKAL_BINARY_DIR) + "/include/l_vurnif");
  ASSERT_FALSE(header.empty());
  install(header);
  for (const VurnError& e : kVurnErrors) {
    if (e.code < 0) continue;
    int found = 0;
    EXPECT_EQ(text(e.code, &found), e.text) << e.code;
    EXPECT_EQ(found, 1);
  }
  int found = 1;
  EXPECT_EQ(text(4, &found), "VURN error 4");  // no such code
  EXPECT_EQ(found, 0);
}

TEST_F(VurnErrtextTest, CommentRulesAndBlocks) {
  install(
      "/* START_ERRORS */\n"
      "#define VE_A 12\n"
      "   /*   user number   out of range   */\n"
      "#define VE_B 13\n"
      "/* never closed\n"
      "#define VE_C 14\n"
      "not a comment */\n"
      "/* END_ERRORS */\n"
      "#define VE_OUTSIDE 15\n"
      "/* outside every block */\n"
      "/* START_ERRORS */\n"
      "#define VE_D 16\n"
      "/* second block */\n"
      "#define VE_LAST 17\n");
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {12, "user number   out of range"},  // blanks around the text go, inner ones stay
      {13, "VURN error 13"},               // no closing "*/"
      {14, "VURN error 14"},               // the next line is no comment
      {15, "VURN error 15"},               // outside the blocks
      {16, "second block"},
      {17, "VURN error 17"},  // code line at the very end
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.code), c.text) << c.code;
}

TEST_F(VurnErrtextTest, WithoutHeaderEveryCodeFallsBack) {
  for (int code : {0, 12, 113, -5}) EXPECT_EQ(text(code), "VURN error " + std::to_string(code));
}

}  // namespace
