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
// The services of the core (sort_init, sort_run, sort_open_output,
// sort_put_tag, sort_put_numtag, sort_get_next, sort_cleanup) are declared
// in interp/core/services.h.
#pragma once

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

}  // namespace interp::sort
