// mokalpath: the data-tree checker and repairer (mokalpath.h).
#include <cstdio>
#include <new>

#include "tools/mokalpath/mokalpath.h"
#include "tools/mokalpath/report.h"

int main(int argc, char** argv) {
  try {
    return mokalpath::run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: error allocating memory\n", mokalpath::kProgram);
    mokalpath::fatal_exit();
  }
}
