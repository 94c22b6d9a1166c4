#include "tests/support/scf_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/support/tallyd_server.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace testsupport {

bool write_scf_records(const std::vector<ScfRecord>& records, const std::string& volume, const std::string& file,
                       int device) {
  const pid_t child = run_in_child([&] {
    c_strmode = 1;
    if (cif_init(7) != 1) {
      std::fprintf(stderr, "write_scf_records: logon: status %d error %d\n", c_status, c_errcode);
      return 1;
    }
    int failed = 0;
    if (cif_opvol(device, volume.c_str()) != 1 || cif_opdata(1, c_vol, file.c_str()) != 1) {
      std::fprintf(stderr, "write_scf_records: open %s %s: status %d error %d\n", volume.c_str(), file.c_str(),
                   c_status, c_errcode);
      failed = 1;
    }
    for (const ScfRecord& r : records) {
      if (failed != 0) break;
      char buffer[256] = {};
      std::memcpy(buffer, r.bytes.data(), std::min(r.bytes.size(), sizeof buffer));
      if (cif_wrkey(0, 1, 0, r.key.c_str(), static_cast<int>(r.bytes.size()), buffer) != 1) {
        std::fprintf(stderr, "write_scf_records: %s: status %d error %d\n", r.key.c_str(), c_status, c_errcode);
        failed = 1;
      }
    }
    (void)cif_close(1);
    (void)cif_finish();
    return failed;
  });
  return wait_child(child) == 0;
}

std::string pfk_record(char type, int group, const std::vector<PfkEntrySpec>& entries) {
  std::string r{type, static_cast<char>(group)};
  for (const PfkEntrySpec& e : entries) {
    r += static_cast<char>(e.key);
    r += static_cast<char>(e.second);
    r += e.data;
  }
  r += '\0';
  return r;
}

}  // namespace testsupport
