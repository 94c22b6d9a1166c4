// Command stubs: each fills a vurn_packet, calls the engine function of its
// command in this process and returns 1 on success, 0 otherwise, with the
// status triple and the return globals set (see l_vurnif.h).
#pragma once

#include <cstdint>

#include "vurn/l_vurnpkt.h"

// Turns a returned packet into the status triple and, on success, the return
// globals of its command. 1 for success, 0 otherwise.
int cif_return(vurn_packet& pk);
// Copies the result fields of a successful packet into the return globals.
void cif_setglobals(const vurn_packet& pk);
