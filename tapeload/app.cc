/*
 * Looks settings up in the environment; a variable that is unset or empty yields the built-in
 * default.
 */
#include "tapeload/app.h"

#include <cstdlib>

namespace tapeload {
namespace {

std::string setting(const char* name, const char* deflt) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : deflt;
}

}  // namespace

std::string kwe_root() { return setting("KWE", "/pelvorn"); }

}  // namespace tapeload
