// The object keeper's error numbers and texts (printf formats), and the
// errors of the library store command's statuses.
#pragma once

// The format of error e; "Invalid libstow error" for a number not in the
// table.
const char* libstow_error_format(int e);

// The error for a failed store with status 1-6: 116 sector read/write, 117
// compaction failed, 118 library full, 130 object size does not fit its
// sector count, 119 overlay for a program not stored, 120 overlay too big.
int libstow_keep_error(int status);
