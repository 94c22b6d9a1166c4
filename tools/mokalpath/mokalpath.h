// mokalpath: walks the data tree under MOKALPATH and reports, and with -f
// repairs, what an installation needs there (owners and modes, foreign
// names, old control areas, text file areas, program libraries); it can run
// the data-file verifier keyaudit on every data and directory file. Exit
// status 0, or 1 for a refused or failed run or a file that could not be
// examined.
#pragma once

namespace mokalpath {

// The whole run; the exit status.
int run(int argc, char** argv);

}  // namespace mokalpath
