// The adapter's programmed-key store: strings packed without gaps, a
// deletion moving the strings behind it down, the room checked before a
// redefinition so that a failing one keeps the old string.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "interp/term/omt_key_store.h"

namespace {

using interp::term::OmtKeyStore;

std::span<const std::uint8_t> text(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string defined(const OmtKeyStore& store, int k) {
  const auto d = store.definition(k);
  return {d.begin(), d.end()};
}

TEST(OmtKeyStore, DefineDeleteAndClear) {
  OmtKeyStore store;
  EXPECT_EQ(store.define(1, text("one")), 0);
  EXPECT_EQ(store.define(2, text("\xC1\xC2")), 0);  // bit 7 removed
  EXPECT_EQ(store.define(40, text("forty")), 0);
  EXPECT_EQ(defined(store, 2), "AB");
  EXPECT_EQ(store.used(), 10u);
  // The strings behind key 1's move down and keep their keys.
  store.remove(1);
  EXPECT_EQ(defined(store, 1), "");
  EXPECT_EQ(defined(store, 2), "AB");
  EXPECT_EQ(defined(store, 40), "forty");
  EXPECT_EQ(store.used(), 7u);
  EXPECT_TRUE(store.consistent());
  // A redefinition replaces the string where the key's old one was taken
  // out; an empty one leaves the key without a string.
  EXPECT_EQ(store.define(2, text("longer")), 0);
  EXPECT_EQ(defined(store, 2), "longer");
  EXPECT_EQ(defined(store, 40), "forty");
  EXPECT_EQ(store.define(40, text("")), 0);
  EXPECT_EQ(defined(store, 40), "");
  EXPECT_EQ(store.used(), 6u);
  EXPECT_TRUE(store.consistent());
  EXPECT_EQ(store.define(41, text("x")), OmtKeyStore::kKeyTooHigh);
  EXPECT_EQ(store.define(0, text("x")), OmtKeyStore::kKeyTooHigh);
  store.clear();
  EXPECT_EQ(store.used(), 0u);
  EXPECT_EQ(defined(store, 2), "");
  EXPECT_TRUE(store.consistent());
}

TEST(OmtKeyStore, AFullStoreKeepsTheOldDefinition) {
  OmtKeyStore store;
  const std::string s250(250, 's');
  for (int k = 1; k <= 4; ++k) ASSERT_EQ(store.define(k, text(s250)), 0);
  ASSERT_EQ(store.define(5, text(std::string(24, 'e'))), 0);
  EXPECT_EQ(store.used(), OmtKeyStore::kBytes);  // exactly full
  EXPECT_EQ(store.define(6, text("x")), OmtKeyStore::kFull);
  // One byte more than key 5 had does not fit; it keeps its 24.
  EXPECT_EQ(store.define(5, text(std::string(25, 'f'))), OmtKeyStore::kFull);
  EXPECT_EQ(defined(store, 5), std::string(24, 'e'));
  // The same length fits again.
  EXPECT_EQ(store.define(5, text(std::string(24, 'g'))), 0);
  EXPECT_EQ(defined(store, 5), std::string(24, 'g'));
  EXPECT_TRUE(store.consistent());
}

TEST(OmtKeyStore, RedefiningOneKeyNeverFillsTheStore) {
  OmtKeyStore store;
  ASSERT_EQ(store.define(1, text("first")), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(store.define(7, text(std::string(200 + i % 50, 'r'))), 0) << i;
  EXPECT_EQ(store.used(), 5u + 200 + 999 % 50);
  EXPECT_EQ(defined(store, 1), "first");
  EXPECT_TRUE(store.consistent());
}

}  // namespace
