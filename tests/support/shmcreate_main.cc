// shmcreate [entries]: creates the file access library's shared volume and
// TFA tables in the caller's IPC namespace and leaves them there, as the
// user-number server does at its start. Without an argument the size comes
// from KWE_MAXVOLS as the server reads it (a number above 0, else the
// default). Exit 0, or 1 with the VURN error code on stderr.
#include <cstdio>
#include <cstdlib>

#include "vurn/tables/shm_create.h"

int main(int argc, char** argv) {
  int entries = -1;
  const char* size = argc > 1 && argv[1][0] != '-' ? argv[1] : std::getenv("KWE_MAXVOLS");
  if (size != nullptr && std::atoi(size) > 0) entries = std::atoi(size);
  if (const int code = create_shm_ma(entries); code != 0) {
    std::fprintf(stderr, "shmcreate: VURN error %d\n", code);
    return 1;
  }
  return 0;
}
