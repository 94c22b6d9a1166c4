/*
 * Writes and reads keyed records through the file access library, whose logon and global state
 * stay in a forked child. The writer's child reports through its exit status alone. The reader's
 * child also sends the records back over a pipe, packed as key, 0 byte, two length bytes (low byte
 * first) and data, which the parent unpacks once the child has ended well. Function-key records
 * are built in memory without the library.
 */
#include "tests/support/scf_records.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    // The order matters: c_vol is used for the data file only after the volume has been opened.
    if (cif_opvol(device, volume.c_str()) != 1 || cif_opdata(1, c_vol, file.c_str()) != 1) {
      std::fprintf(stderr, "write_scf_records: open %s %s: status %d error %d\n", volume.c_str(), file.c_str(),
                   c_status, c_errcode);
      failed = 1;
    }
    for (const ScfRecord& r : records) {
      // A failure ends the writing but still passes through the close and the logoff below.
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

bool read_scf_records(std::vector<ScfRecord>* records, const std::string& volume, const std::string& file,
                      int device) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  const pid_t child = run_in_child([&] {
    ::close(pipe_fds[0]);
    c_strmode = 1;
    if (cif_init(7) != 1) return 1;
    if (cif_opvol(device, volume.c_str()) != 1 || cif_opdata(1, c_vol, file.c_str()) != 1) return 2;
    std::string out;
    char buffer[256];
    int failed = 0;
    // Starts at record 0 and goes on from c_rec as the last read left it.
    for (int rec = 0;; rec = c_rec) {
      if (cif_rdkey(0, 1, rec, "", buffer) != 1) {
        // The loop ends when a read does not succeed; status 2 or 0 then counts as the end of the
        // records, another status as a failure.
        failed = c_status == 2 || c_status == 0 ? 0 : 3;
        break;
      }
      const int length = c_strl > 0 && c_strl <= 256 ? c_strl : 0;
      out += c_key;
      out += '\0';
      out += static_cast<char>(length & 0xFF);
      out += static_cast<char>(length >> 8);
      out.append(buffer, static_cast<std::size_t>(length));
    }
    (void)cif_close(1);
    (void)cif_finish();
    // Sent in one piece after the logoff; a short write makes the whole read fail.
    if (::write(pipe_fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) return 4;
    ::close(pipe_fds[1]);
    return failed;
  });
  ::close(pipe_fds[1]);
  // The pipe is drained before the child is waited for: a child with more output than the pipe
  // holds would otherwise block in its write until the wait timed out.
  std::string in;
  char chunk[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    in.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  if (wait_child(child) != 0) return false;
  records->clear();
  for (std::size_t at = 0; at < in.size();) {
    const std::size_t nul = in.find('\0', at);
    // A key needs its 0 byte and both length bytes after it. A length of 256 arrives as 0, 1.
    if (nul == std::string::npos || nul + 3 > in.size()) return false;
    ScfRecord r;
    r.key = in.substr(at, nul - at);
    const std::size_t length = static_cast<unsigned char>(in[nul + 1]) | static_cast<unsigned char>(in[nul + 2]) << 8;
    r.bytes = in.substr(nul + 3, length);
    at = nul + 3 + length;
    records->push_back(std::move(r));
  }
  return true;
}

std::string pfk_record(char type, int group, const std::vector<PfkEntrySpec>& entries) {
  // The braces make a string of these two characters; parentheses would mean a repeat count and a
  // character. With no entries the record is type, group and 0.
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
