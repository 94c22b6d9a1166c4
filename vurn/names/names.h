// MOKAL names and their host names. A host name is the MOKAL name with every
// '/' turned into '%' and the case of every letter swapped, so the volume
// "/SYSVOL" is the directory "%sysvol"; nothing else changes. Names that
// become part of a host path must pass the checks first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vurn {

// Volume, TFA, library and element names: 1 to 8 bytes, each 32-126 and
// none of '%' and '\'', and never "." or "..".
bool valid_name8(const char* name);
// A host name read back from where others may have written it (the shared
// volume and TFA tables): the host name of a name valid_name8 accepts, so
// never "." or ".." and never with a '/'.
bool valid_host_name8(const char* host);
// A text document name usable as its own host file name: 1 to 14 ASCII
// letters, digits, '.' or '_', and never "." or "..".
bool valid_name14(const char* name);
// A text document name: not empty and no byte below 32 or above 127.
bool printable_name(const char* name);

// The first five letters, digits, '.' or '_' of `name` (others skipped),
// NUL-terminated; "MKL" when there are none.
void name_prefix5(char (&dest)[6], const char* name);

// The mapping both ways on NUL-terminated strings. False (and "" when
// there is room) when `name` is null or the result does not fit `dest`.
bool name_to_hostname(const char* name, std::span<char> dest);
bool hostname_to_name(const char* host, std::span<char> dest);

// The same between a high-bit name and a host name. hostname_to_hstr of ""
// gives a single 0 byte; it returns the bytes written, 0 on failure.
bool hstr_to_hostname(const std::uint8_t* name, std::span<char> dest);
std::size_t hostname_to_hstr(const char* host, std::span<std::uint8_t> dest);

}  // namespace vurn
