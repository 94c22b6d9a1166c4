// mokalpath: the data-tree checker and repairer (mokalpath.h).
#include "tools/mokalpath/mokalpath.h"

int main(int argc, char** argv) { return mokalpath::run(argc, argv); }
