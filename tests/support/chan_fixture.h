// Fixture for tests of channels, the track buffer and protection: a
// logged-on process whose system volume "/SYSVOL" (device 0, host name
// "%sysvol") holds the element files the test makes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/support/data_tree.h"
#include "tests/support/element_builder.h"
#include "tests/support/vurn_fixture.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace testsupport {

class ChannelTest : public LoggedOnTest {
 protected:
  // Host path of element `host_name` + suffix in /SYSVOL.
  std::string sysvol_path(const std::string& host_name, const std::string& suffix) const {
    return element_path(sandbox_.data(), 0, "%sysvol", host_name, suffix);
  }
  // A data file or directory in /SYSVOL (host name given; the MOKAL name
  // swaps its letter case).
  std::string make_keyed(const std::string& host_name, const KeyedSpec& spec) {
    const std::string path =
        sysvol_path(host_name, spec.kind == KeyedFileKind::kDirectory ? ".dir" : ".dat");
    EXPECT_TRUE(write_keyed_file(path, spec)) << path;
    return path;
  }
};

// "c_status 2 c_errcode 0" for failure messages.
inline std::string status_text() {
  return "c_status " + std::to_string(c_status) + " c_errcode " + std::to_string(c_errcode);
}

// ChannelTest with the data tree's builders at hand for "/SYSVOL", to lay
// out the elements a test starts from.
class SysvolTreeTest : public ChannelTest {
 protected:
  DataTree tree_{sandbox_.data()};
  Volume sysvol_ = tree_.volume(0, "/SYSVOL");
};

// Segment `seg` of program `prog` of library `lib` on local volume 0, as the
// program loader gets it: its 256 bytes, or status_text() when it fails.
inline std::string loaded_segment(int lib, int prog, int seg) {
  std::array<char, 256> buffer{};
  if (cif_ldilseg(0, lib, prog, seg, buffer.data()) != 1) return status_text();
  return std::string(buffer.begin(), buffer.end());
}

}  // namespace testsupport
