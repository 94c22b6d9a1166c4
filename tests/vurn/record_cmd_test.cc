#include <gtest/gtest.h>

#include <string>

#include "tests/support/record_fixture.h"
#include "vurn/name_hash.h"

namespace {

using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using testsupport::RecordTest;

// Key 9 (E 12), one index sector: 20 entries per track, 4 tracks.
const KeyedSpec kSmall{KeyedFileKind::kData, 9, 1, 0, 4, false};

TEST_F(RecordTest, WrittenByKeyReadsBackByKeyAndByNumber) {
  open_keyed(kSmall);
  const auto w = wrkey("ALPHA", "first record");
  ASSERT_EQ(w.result, 1) << w.status << " " << w.errcode;
  const int home = vurn::name_hash("ALPHA", 9, 4);
  EXPECT_EQ(w.rec, home * 20 + (home == 0 ? 1 : 0));
  const auto r = rdkey("ALPHA");
  ASSERT_EQ(r.result, 1) << r.status;
  EXPECT_EQ(r.data, "first record");
  EXPECT_EQ(r.key, "ALPHA");
  EXPECT_EQ(c_keyln, 9);
  EXPECT_EQ(r.rec, w.rec);
  const auto n = rdrec(w.rec);
  ASSERT_EQ(n.result, 1);
  EXPECT_EQ(n.data, "first record");
  const auto report = this->report();
  EXPECT_TRUE(report.sound()) << fault_text(report);
  ASSERT_EQ(report.records.size(), 1u);
  EXPECT_EQ(report.records[0].key, "ALPHA");
}

}  // namespace
