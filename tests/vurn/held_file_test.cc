// A file held in memory (held_file.h) takes the same bytes as one changed
// through the host record by record: random runs of inserts, rewrites
// (longer and shorter, so records move to the overflow area and tracks
// are compacted), deletes, track writes and reads compared byte for byte,
// writing through and writing back; a file written back is unchanged on
// disk until its protection ends, and one written through never is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/record_fixture.h"
#include "vurn/client/cif_stubs.h"

namespace {

using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using testsupport::read_file;

class HeldFile : public testsupport::RecordTest {
 protected:
  // Runs the same random commands on the open file (seeded): what each
  // returned, as a text.
  std::string run(unsigned seed) {
    std::mt19937 random(seed);
    // A directory's fixed-length records take the buffer's bytes behind the
    // data too.
    std::memset(buffer_, 0, sizeof buffer_);
    std::string log;
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int op = 0; op < 600; ++op) {
      char key[16];
      std::snprintf(key, sizeof key, "K%02d", pick(70));
      const std::string data(static_cast<std::size_t>(1 + pick(spec_.kind == KeyedFileKind::kData ? 250 : 40)),
                             static_cast<char>('a' + op % 26));
      testsupport::CallResult r;
      switch (pick(6)) {
        case 0:
        case 1: r = wrkey(key, data); break;
        case 2: r = rdkey(key); break;
        case 3:
          // Read with its lock, then write it back longer or shorter.
          r = rdkey(key, 0, kLock);
          if (r.result == 1) r = wrrec(r.rec, data, key);
          break;
        case 4:
          r = rdkey(key);
          if (r.result == 1) r = del(r.rec);
          break;
        default: {
          // A whole track read and written back as it is.
          char track[8192];
          const int t = pick(spec_.tracks);
          r.result = cif_rdtrack(0, kChan, t, track) == 1 && cif_wrtrack(0, kChan, t, track) == 1;
          break;
        }
      }
      log += std::to_string(r.result) + ":" + std::to_string(r.status) + ":" + r.data + ";";
    }
    return log;
  }
};

TEST_F(HeldFile, TakesTheBytesOfRecordByRecordWrites) {
  // The third: an index over the page boundary, written in pieces through
  // the host and as a whole where the track is held.
  const KeyedSpec specs[] = {{KeyedFileKind::kData, 6, 2, 64, 3, false, 0},
                             {KeyedFileKind::kDirectory, 8, 0, 40, 3, false, 0},
                             {KeyedFileKind::kData, 6, 20, 64, 3, false, 0}};
  for (const KeyedSpec& spec : specs) {
    for (const int write_back : {1, 0}) {
      SCOPED_TRACE(std::string(spec.kind == KeyedFileKind::kData ? "data file" : "directory") +
                   " of " + std::to_string(spec.index_sectors) + " index sectors" +
                   (write_back ? ", written back" : ", written through"));
      for (const unsigned seed : {1u, 2u, 3u}) {
        open_keyed(spec, "plain");
        const std::string plain_log = run(seed);
        ASSERT_EQ(c_close(kChan), 1);
        const std::string plain = read_file(path_);

        open_keyed(spec, "held");
        const std::string before = read_file(path_);
        ASSERT_EQ(cif_protfile(kChan), 1);
        const int lockref = c_lockref;
        ASSERT_EQ(cif_holdfile(kChan, write_back), 1) << c_status;
        EXPECT_EQ(c_lockref, lockref);
        EXPECT_EQ(run(seed), plain_log) << seed;
        if (write_back) {
          EXPECT_TRUE(read_file(path_) == before) << "written before the protection ended";
        }
        ASSERT_EQ(cif_unprot(-1, lockref), 1);
        ASSERT_EQ(c_close(kChan), 1);
        EXPECT_TRUE(read_file(path_) == plain) << seed;
        ASSERT_TRUE(report().sound());
      }
    }
  }
}

TEST_F(HeldFile, OnlyAProtectedFileIsHeldAndOneAtATime) {
  open_keyed(KeyedSpec{});
  EXPECT_EQ(cif_holdfile(kChan, 1), 0);
  EXPECT_EQ(c_status, 63);
  EXPECT_EQ(cif_holdfile(9, 1), 0);
  ASSERT_EQ(cif_protfile(kChan), 1);
  ASSERT_EQ(cif_holdfile(kChan, 1), 1);
  EXPECT_EQ(cif_holdfile(kChan, 0), 0);
  EXPECT_EQ(c_status, -2);
  // The close ends the protection and with it the holding.
  ASSERT_EQ(wrkey("KEY", "written back at the close").result, 1);
  ASSERT_EQ(c_close(kChan), 1);
  open_keyed(KeyedSpec{}, "other");
  ASSERT_EQ(cif_protfile(kChan), 1);
  EXPECT_EQ(cif_holdfile(kChan, 1), 1);
  ASSERT_EQ(c_close(kChan), 1);
  ASSERT_EQ(c_opdata(kChan, "FILE"), 1);
  EXPECT_EQ(rdkey("KEY").data, "written back at the close");
}

}  // namespace
