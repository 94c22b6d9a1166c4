// Named sorts kept for merges, the files a sort makes (never through a
// link, gone when the sort is), a full file system, and two processes
// sorting at once.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/interp/sort/sort_fixture.h"
#include "tests/support/tallyd_server.h"

namespace {

using namespace interp::core;
using namespace sorttest;
using Fetched = std::vector<std::pair<std::string, long long>>;

class NamedSortTest : public sorttest::SortTest {
 protected:
  // KEY := name, then a named set-up (-63 with -1): STATUS.
  int named(const std::string& name, const std::string& then = "") {
    str_to_hibit(name.c_str(), page().key, 20);
    EXPECT_EQ(body(init(-1) + then), "");
    return page().status;
  }
  static std::string tags(const std::vector<std::pair<std::string, long long>>& keys) {
    std::string il;
    for (const auto& [key, rec] : keys) il += key_tag(key, 2, rec);
    return il;
  }
  mode_t mode_of(const std::string& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
  }
};

TEST_F(NamedSortTest, ANamedSortOutlivesCleanupAndIsMergedLater) {
  ASSERT_EQ(named("MY/SORT", tags({{"b", 1}, {"a", 2}}) + run_sort()), 0);
  const std::string file = tmp() + "/MY%SORT";
  EXPECT_EQ(mode_of(file), S_IFREG | 0660);
  EXPECT_EQ(fetch_all(), (Fetched{{"a ", 2}, {"b ", 1}}));
  sort_cleanup();
  EXPECT_EQ(own_files(tmp()), std::vector<std::string>{});
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string first = testsupport::read_file(file);

  // A program reset in between forgets the named mode, not the file.
  program_reset();
  ASSERT_EQ(named("MY/SORT", open_output()), 0);
  EXPECT_EQ(fetch_all(), (Fetched{{"a ", 2}, {"b ", 1}}));

  // A second sort of that name replaces it whole.
  ASSERT_EQ(named("MY/SORT", tags({{"z", 7}}) + run_sort()), 0);
  EXPECT_EQ(fetch_all(), (Fetched{{"z ", 7}}));
  EXPECT_NE(testsupport::read_file(file), first);
  sort_cleanup();
  ASSERT_EQ(named("MY/SORT", open_output()), 0);
  EXPECT_EQ(fetch_all(), (Fetched{{"z ", 7}}));

  // Set up by name, produced for a file: in that file's volume directory.
  testsupport::KeyedSpec spec;
  spec.key_length = 8;
  spec.index_sectors = 1;
  spec.tracks = 2;
  sysvol_.data_file("CUST", spec);
  ASSERT_EQ(named("VOLSORT"), 0);
  ASSERT_EQ(body(testsupport::open_data("CUST", 3) + init(3) + tags({{"q", 3}}) + run_sort()), "");
  EXPECT_TRUE(std::filesystem::exists(sysvol_.dir() + "/VOLSORT"));
  EXPECT_FALSE(std::filesystem::exists(tmp() + "/VOLSORT"));
  EXPECT_EQ(fetch_all(), (Fetched{{"q ", 3}}));

  // A named set-up whose file is not there: STATUS 10 from -60.
  sort_cleanup();
  ASSERT_EQ(named("NOSUCH", open_output()), 10);
}

TEST_F(NamedSortTest, NamesThatAreNoHostNamesAreRefused) {
  for (const char* name : {"..", ".", ".hidden", "", "a\x01" "b", "x.dat", "LIB.lib"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(named(name), 10);
    // Nothing set up: a tag has nowhere to go.
    EXPECT_EQ(body(key_tag("A", 2, 1)), "SORT not initialized");
  }
  EXPECT_EQ(own_files(tmp()), std::vector<std::string>{});
}

TEST_F(NamedSortTest, ALinkPlantedAtAnyNameTheSortUsesIsNeverFollowed) {
  const std::string victim = sandbox_.path("victim");
  ASSERT_TRUE(testsupport::write_file(victim, "victim"));
  // Every name a sort of this process can use: work and output files of
  // every sequence, and the named sort's name.
  const std::string pid = std::to_string(::getpid());
  for (int seq = 0; seq < 100; ++seq)
    for (const char* prefix : {"psort", "sort"})
      std::filesystem::create_symlink(victim, tmp() + "/" + prefix + pid + "." + std::to_string(seq));
  std::filesystem::create_symlink(victim, tmp() + "/LINKED");

  ASSERT_EQ(body(init(40) + tags({{"b", 1}, {"a", 2}}) + run_sort()), "");
  EXPECT_EQ(fetch_all(), (Fetched{{"a ", 2}, {"b ", 1}}));
  // A merge of the link is refused; a named sort replaces the link.
  ASSERT_EQ(named("LINKED", open_output()), 10);
  ASSERT_EQ(named("LINKED", tags({{"c", 3}}) + run_sort()), 0);
  EXPECT_EQ(fetch_all(), (Fetched{{"c ", 3}}));
  EXPECT_EQ(mode_of(tmp() + "/LINKED") & S_IFMT, S_IFREG);
  EXPECT_EQ(testsupport::read_file(victim), "victim");
}

TEST_F(NamedSortTest, OrdinaryFilesGoWithTheNextSortAndAtCleanup) {
  ASSERT_EQ(body(init(40) + tags({{"a", 1}}) + run_sort()), "");
  const std::vector<std::string> first = own_files(tmp());
  ASSERT_EQ(first.size(), 2u);  // the work file and the output
  EXPECT_EQ(mode_of(tmp() + "/" + first[0]), S_IFREG | 0600);
  EXPECT_EQ(mode_of(tmp() + "/" + first[1]), S_IFREG | 0600);
  ASSERT_EQ(body(init(40)), "");
  const std::vector<std::string> second = own_files(tmp());
  ASSERT_EQ(second.size(), 1u);  // the new work file only
  EXPECT_NE(second[0], first[0]);
  sort_cleanup();
  EXPECT_EQ(own_files(tmp()), std::vector<std::string>{});
}

// A small file system under the root's tmp: the tags or the sorted copy
// that do not fit are error 71. Needs the right to mount (root).
TEST_F(NamedSortTest, AFullFileSystemIsError71) {
  struct Case {
    const char* what;
    int tags;  // tags of 256 bytes
  } cases[] = {
      {"the tags", 400},        // 110 KB into 64 KB
      {"the sorted copy", 150}, // 41 KB written, then as much again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string il = init(40);
    for (int i = 0; i < c.tags; ++i) il += key_tag("K" + std::to_string(c.tags - i), 256, i);
    il += run_sort();
    const std::string errlog = errlog_;
    const pid_t child = testsupport::run_in_child([&] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", tmp().c_str(), "tmpfs", 0, "size=64k") != 0)
        return 100;
      const std::string error = body(il);
      return error == "SORT file system is full" ? 0 : 1;
    });
    const int status = testsupport::wait_child(child);
    if (status == 100) GTEST_SKIP() << "no right to mount a file system here";
    EXPECT_EQ(status, 0) << last_error();
  }
}

// Two processes at the same sequence number, in the same directory: each
// fetches its own records.
TEST_F(NamedSortTest, TwoProcessesSortingAtOnceKeepTheirOwnFiles) {
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const auto note = [](int fd) { return ::write(fd, "x", 1) == 1; };
  const auto await = [](int fd) {
    char c;
    return ::read(fd, &c, 1) == 1;
  };
  const std::string child_tags = tags({{"c2", 2}, {"c1", 1}});
  const pid_t child = testsupport::run_in_child([&] {
    // Set up and tagged, then the parent does the same before either runs.
    if (body(init(40) + child_tags) != "" || !note(to_parent[1]) || !await(to_child[0])) return 1;
    if (body(run_sort()) != "") return 2;
    return fetch_all() == Fetched{{"c1", 1}, {"c2", 2}} ? 0 : 3;
  });
  ASSERT_TRUE(await(to_parent[0]));
  ASSERT_EQ(body(init(40) + tags({{"p2", 20}, {"p1", 10}})), "");
  ASSERT_EQ(body(run_sort()), "");
  ASSERT_TRUE(note(to_child[1]));
  EXPECT_EQ(fetch_all(), (Fetched{{"p1", 10}, {"p2", 20}}));
  EXPECT_EQ(testsupport::wait_child(child), 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

}  // namespace
