// Fixture of the tests of forgebench and areafix: a logged-on sandbox with
// the volume "/TIO" on device 0 (empty, or holding the toolkit files the
// build compiled), a way to run the tools and to read records back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tallyd_server.h"
#include "tests/support/vurn_fixture.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/shm_format.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace tooltest {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string forgebench_dir() { return MOKAL_BINARY_DIR "/tools/forgebench"; }

class ToolkitToolsTest : public testsupport::LoggedOnTest {
 protected:
  void SetUp() override {
    LoggedOnTest::SetUp();
    std::filesystem::create_directories(tio_dir());
  }

  std::string tio_dir() const { return device_dir(0) + "/%tio"; }

  // The build's compiled toolkit files (masks, help, messages) into /TIO.
  void install_compiled_tio() {
    const std::filesystem::path built = MOKAL_BINARY_DIR "/tio_files/volume";
    ASSERT_TRUE(std::filesystem::exists(built / "%masks.dat")) << built;
    for (const auto& e : std::filesystem::directory_iterator(built))
      std::filesystem::copy_file(e.path(), tio_dir() + "/" + e.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  // Runs `program` with argv[0] = `name` and the arguments; standard input
  // from /dev/null.
  Outcome run_program(const std::string& program, const std::string& name, std::vector<std::string> args) {
    const std::string out = sandbox_.path("run.out"), err = sandbox_.path("run.err");
    const pid_t pid = testsupport::run_in_child([&] {
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      args.insert(args.begin(), name);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      return 127;
    });
    Outcome r;
    r.status = testsupport::wait_child(pid);
    r.out = testsupport::read_file(out);
    r.err = testsupport::read_file(err);
    return r;
  }
  // A tool of forgebench started under its installed name.
  Outcome tool(const std::string& name, const std::vector<std::string>& args) {
    return run_program(forgebench_dir() + "/" + name, forgebench_dir() + "/" + name, args);
  }
  // A source file in the sandbox; its path.
  std::string source(const std::string& name, const std::string& text) {
    const std::string path = sandbox_.path(name);
    EXPECT_TRUE(testsupport::write_file(path, text));
    return path;
  }
  // An empty keyed file of /TIO with keys of 20 characters.
  void make_keyed(const std::string& file, int kspt = 3, int extent = 8) {
    const Outcome r = tool("keyfilemint", {"0:/TIO:" + file, std::to_string(kspt), "20", std::to_string(extent)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Every record of `key` in file `file` of /TIO, in file order.
  std::vector<std::string> records(const std::string& file, const std::string& key) {
    std::vector<std::string> out;
    EXPECT_EQ(cif_opvol(0, "/TIO"), 1);
    const int vol = c_vol;
    EXPECT_EQ(cif_opdata(5, vol, file.c_str()), 1) << file << " c_status " << c_status;
    static char buffer[65536];
    for (int rec = 0; cif_rdkey(0, 5, rec, key.c_str(), buffer) == 1; rec = c_rec)
      out.emplace_back(buffer, static_cast<std::size_t>(c_strl));
    (void)cif_close(5);
    (void)cif_clvol(vol);
    return out;
  }

  // Entries of the shared volume table in use (the test's own /SYSVOL is
  // one).
  static int volumes_in_use() {
    testsupport::TableView<vol_table> table(kVolTableKey);
    int used = 0;
    for (int i = 0; table.get() != nullptr && i < table->numvols; ++i)
      if (table->entries()[i].vtname[0] != '\0' && table->entries()[i].opncnt > 0) ++used;
    return used;
  }
};

// "41 41 e2 63 00"
inline std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char one[4];
    std::snprintf(one, sizeof one, "%02x", c);
    if (!out.empty()) out += ' ';
    out += one;
  }
  return out;
}

}  // namespace tooltest
