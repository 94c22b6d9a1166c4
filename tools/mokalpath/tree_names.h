// The naming rules of the data tree as the checker applies them: which
// entries of the root are devices, which of a device are volumes, which of a
// volume are elements and text file areas. Element types come from the
// library's one suffix table (vurn/names/element_suffix.h). Pure.
#pragma once

#include <string>
#include <string_view>

namespace mokalpath {

// The device number of a root entry "{n}.device" (n 0-31 written as the
// library writes it, without leading zeros), -1 for any other name.
int device_number(std::string_view name);

// A directory of a device is a volume when its name has at most 8
// characters.
bool is_volume_name(std::string_view name);

// Longest name of an element file or text file area in a volume directory.
inline constexpr std::size_t kElementNameMax = 12;

// The element type (0-6) of a file name in a volume directory: at most 12
// characters, and either no extension or one of the element suffixes; -1
// for a foreign name.
int element_type(std::string_view name);

// A directory of a volume is a text file area when its name is an element
// name of type 3 (".tfa").
bool is_area_name(std::string_view name);

// The MOKAL name of a host name with its element suffix removed ("pay.lib"
// to "PAY", "%sysvol" to "/SYSVOL"); "" when it has no valid form.
std::string mokal_name_of(std::string_view host_name, std::string_view suffix);

}  // namespace mokalpath
