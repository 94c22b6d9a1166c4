/*
 * Table checks of two number readers: node_number_of falls back to 1, env_number to -1.
 */
#include "interp/data/host_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(NodeNumber, IsTheNumberAtTheEndOfTheNodeName) {
  struct Row {
    const char* node;
    int number;
  };
  // Digits count only at the very end, so "h1st" gives 1; the hyphen in "a-99" is no sign. Zero
  // and a number too big for an int also give 1.
  const Row rows[] = {{"host12", 12}, {"host", 1},     {"host0", 1},   {"h1st", 1},
                      {"007", 7},     {"", 1},         {"a-99", 99},   {"n99999999999", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.node);
    EXPECT_EQ(node_number_of(row.node), row.number);
  }
}

TEST(EnvNumber, OnlyAWholeNonNegativeDecimalCounts) {
  struct Row {
    const char* value;  // nullptr: unset
    int number;
  };
  // A leading blank is refused, although strtol would skip it.
  const Row rows[] = {{nullptr, -1}, {"", -1},  {"0", 0},   {"15", 15},
                      {"-3", -1},    {"4x", -1}, {" 4", -1}, {"99999999999", -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    if (row.value)
      ::setenv("KWE_TEST_NUMBER", row.value, 1);
    else
      ::unsetenv("KWE_TEST_NUMBER");
    EXPECT_EQ(env_number("KWE_TEST_NUMBER"), row.number);
  }
}

}  // namespace
