// mokalpath: the data-tree checker and repairer (mokalpath.h).
#include <cstdio>
#include <new>

#include "tools/mokalpath/mokalpath.h"
#include "tools/mokalpath/report.h"
#include "vurn/host/stdout_check.h"

int main(int argc, char** argv) {
  int status = 1;
  try {
    status = mokalpath::run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: error allocating memory\n", mokalpath::kProgram);
    mokalpath::fatal_exit();
  }
  // A report that did not arrive whole is a failed run.
  return vurn::stdout_exit_status(mokalpath::kProgram, status, 1);
}
