/*
 * Checks device lookups against a config/dev_config file that the fixture writes into a sandbox
 * before each test. The same lines are read two ways: devmap_request answers in place in a byte
 * buffer, and devmap_find fills a DeviceLine.
 */
#include "interp/data/devmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/sandbox.h"

namespace {

class DeviceMap : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::write_file(
        sandbox_.kwe() + "/config/dev_config",
        "# device a b name\n"
        "5 1 2 printer-one\n"
        "\n"
        "7 3 70000 tape\n"
        "8 1 2\n"
        "5 9 300 "
        "printer-with-a-name-far-longer-than-the-forty-nine-characters-a-record-holds\n"
        "9 3 0  /var/spool/my tape;x \n"
        // A comment of 512 bytes: what follows on its line is no line.
        "#" + std::string(511, 'c') + "6 1 1 tail\n"));
  }
};

TEST_F(DeviceMap, LaterLineForTheDeviceWinsAndTheNameIsCut) {
  std::uint8_t request[64];
  std::memset(request, 0xee, sizeof request);
  // Byte 0 carries the device number in and the outcome back: 138 when a line was found, 139 when
  // not.
  request[0] = 5;
  devmap_request(request);
  EXPECT_EQ(request[0], 138);
  // 300 is 0x012c, so the four bytes are 0x2c, 0x01, 0, 0.
  const std::uint8_t b[4] = {300 & 0xff, 300 >> 8, 0, 0};
  EXPECT_EQ(std::memcmp(request + 1, b, 4), 0);
  EXPECT_EQ(request[5], 5);  // device
  EXPECT_EQ(request[6], 9);  // a
  const std::string name(reinterpret_cast<const char*>(request + 7), 49);
  EXPECT_EQ(name, std::string("printer-with-a-name-far-longer-than-the-forty-nine-characters").substr(0, 49));
  EXPECT_EQ(request[7 + 49], 0);
  EXPECT_EQ(request[57], 0xee);  // nothing written past the record
}

// The name is the rest of the line: a host path may hold blanks.
TEST_F(DeviceMap, TheNameIsTheRestOfTheLine) {
  DeviceLine line;
  ASSERT_EQ(devmap_find(9, &line), 1);
  EXPECT_EQ(line.a, 3);
  // Blanks around the name are dropped, while the one inside stays.
  EXPECT_EQ(line.name, "/var/spool/my tape;x");
  ASSERT_EQ(devmap_find(5, &line), 1);
  // The full name comes back here; only the request record cuts it to 49 bytes.
  EXPECT_EQ(line.name, "printer-with-a-name-far-longer-than-the-forty-nine-characters-a-record-holds");
}

TEST_F(DeviceMap, BigValuesLowByteFirstAndUnknownDevices) {
  std::uint8_t request[57] = {7};
  devmap_request(request);
  EXPECT_EQ(request[0], 138);
  // 70000 is 0x11170, which needs the third byte: 0x70, 0x11, 0x01, 0.
  EXPECT_EQ(request[1] | request[2] << 8 | request[3] << 16 | request[4] << 24, 70000);
  EXPECT_STREQ(reinterpret_cast<const char*>(request + 7), "tape");

  for (std::uint8_t device : {6, 8}) {  // no line; a line without a name
    SCOPED_TRACE(device);
    std::uint8_t missing[57] = {device, 0x11};
    devmap_request(missing);
    EXPECT_EQ(missing[0], 139);
    EXPECT_EQ(missing[1], 0x11);
  }
}

}  // namespace
