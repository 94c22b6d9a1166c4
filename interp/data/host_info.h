// Facts about the host and the environment a program runs in: the host
// record and node number, and numeric settings from the environment. (The
// installation's root is vurn::kwe_root, vurn/names/path_settings.h.)
#pragma once

#include <sys/utsname.h>

// Fills the host record (uname); on failure, or when the release field is
// empty, prints "uname failure!" with the host error text on stderr.
void get_uname();

// The host record filled by get_uname (zeroed before the first call).
const utsname& host_record();

// The number formed by the decimal digits at the end of the host's node
// name; 1 when there are none or they give 0.
int node_number();

// node_number for a given node name.
int node_number_of(const char* nodename);

// The value of environment variable `name` when it is a whole non-negative
// decimal number, else -1.
int env_number(const char* name);
