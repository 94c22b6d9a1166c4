// The README prints its command blocks from the scripts the tests run
// (scripts/*.sh), each indented as a code block between two marks
//
//   <!-- scripts/NAME -->
//   ...
//   <!-- end of scripts/NAME -->
//
// so a change to the one shows here until the other follows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/sandbox.h"

namespace {

TEST(Readme, PrintsEachScriptAsItStands) {
  const std::string readme = testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/README.md");
  const std::string mark = "<!-- scripts/";
  std::set<std::string> printed_names;
  for (std::size_t at = readme.find(mark); at != std::string::npos; at = readme.find(mark, at)) {
    const std::size_t name_end = readme.find(" -->\n", at);
    ASSERT_NE(name_end, std::string::npos);
    const std::string name = readme.substr(at + mark.size(), name_end - at - mark.size());
    SCOPED_TRACE(name);
    EXPECT_TRUE(printed_names.insert(name).second) << "printed twice";
    const std::string close = "<!-- end of scripts/" + name + " -->\n";
    const std::size_t to = readme.find(close, name_end);
    ASSERT_NE(to, std::string::npos);
    std::string printed;
    for (std::size_t line_at = name_end + 5; line_at < to;) {
      const std::size_t end = readme.find('\n', line_at);
      const std::string line = readme.substr(line_at, end - line_at);
      printed += (line.starts_with("    ") ? line.substr(4) : line) + "\n";
      line_at = end + 1;
    }
    EXPECT_EQ(printed, testsupport::read_file(std::string(MOKAL_SOURCE_DIR) + "/scripts/" + name));
    at = to + close.size();
  }
  // The session, the examples that run on the installation it sets up, the
  // form from a shell script.
  for (const char* name : {"session.sh", "store_object.sh", "list_program.sh", "check_tree.sh", "ask_form.sh"})
    EXPECT_TRUE(printed_names.contains(name)) << name;
}

}  // namespace
