// The keyed-file statements and OPEN/CLOSE of the interpreter (the part
// that holds them is built apart; only what other routines call is declared
// here). Each returns the library call's result: 1 success, 0 failure, with
// STATUS set.
#pragma once

namespace interp::core {

// READ KEY n: the record under KEY (the next after REC for an empty KEY)
// into the R buffer; REC, LENGTH and KEY from the record.
int read_key(int n);
// OPEN VOLUME: the volume named by KEY on device VOL; VOL := its number
// (255 on failure).
int oc_open_volume();
// OPEN n: the directory element named by KEY on volume VOL.
int oc_open_file(int n);
// OPEN DATA n: the data file named by KEY on volume VOL.
int oc_open_data(int n);
// CLOSE n.
int oc_close_file(int n);

}  // namespace interp::core
