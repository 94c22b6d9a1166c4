// mokal: the MOKAL interpreter (also started as dmokal and brisander).
#include "interp/core/inter.h"

int main(int argc, char** argv, char** envp) { interp::core::inter_main(argc, argv, envp); }
