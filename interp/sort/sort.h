// Sort and merge. A program sets a sort up (sort_init), writes one tag line
// per record into the work file (SORT), has the host sort order them
// (sort_run) and fetches the records back in key order (FETCH). A named
// sort keeps its sorted output under a name from KEY for later merges: the
// set-up with -1 names it, and the output is opened again by -60 after a
// later set-up of the same name.
//
// Files (directory D: the root's tmp, or the volume directory of the file
// the set-up names), all made new, never through a link:
//   D/psort<pid>.<seq>   the work file, 0600
//   D/sort<pid>.<seq>    the ordinary output, 0600; a named sort's output
//                        while the sort runs, renamed over D/<name> (0660)
//                        only once the sort succeeded
// The work and ordinary output files go at the next set-up, at cleanup and
// at shutdown; a named file stays.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace interp::sort {

// Program reset: a named mode ends and its output path is forgotten.
void sort_reset_mode();
// Run-time error 11 "SORT not initialized".
[[noreturn]] void sort_not_initialized();
// The directory of a sort set up for file n: the volume directory of file
// n when it is open, else the root's tmp.
std::string sort_tmpdir(int n);
// The host sort run by sort_run (an absolute path; the one found when the
// interpreter was built unless changed here).
const std::string& host_sort_program();
void set_host_sort_program(std::string path);

// RELEASE TERMINAL: the tags written so far reach the work file before the
// fork, so that the child finds them there.
void sort_flush_work();
// RELEASE TERMINAL, in the terminal process once the child took over: the
// sort files are the child's now; their names are forgotten (so they stay)
// and the sort state is cleaned up.
void sort_give_up_files();

// ---- the statements (the core calls them through its services,
// interp/core/services.h) ----

// A new sort set up in the directory chosen by d (-1: the named sort file
// in KEY), STATUS 0 or 10; the host sort run over the tags written, its
// output opened for reading; that output opened again (STATUS 0, 10 or 11).
void sort_init(int d);
void sort_run();
void sort_open_output();
// SORT: a key tag of n bytes from key (address mode mode, whose area holds
// room bytes from key on); a numeric tag. FETCH: the next sorted record.
void sort_put_tag(int n, const std::uint8_t* key, std::size_t room, int mode, int flag);
void sort_put_numtag(std::int64_t n, std::int64_t value);
int sort_get_next(int n);
// Shutdown and program reset: the work files removed.
void sort_cleanup();

// ---- system routines -58 and -63 (-60 and -62 are sort_open_output and
// sort_run) ----

// -58: every record of file N1, read by key from the start, becomes a
// 20-byte key tag of a sort set up by N0; the sorted output is then ready
// to fetch. A sort that could not be set up keeps its STATUS and reads
// nothing.
void sys_sort_file();
// -63: a sort set up by the number popped from the stack.
void sys_sort_init_popped();

}  // namespace interp::sort
