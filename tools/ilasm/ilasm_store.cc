#include "tools/ilasm/ilasm_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vurn/format/library_format.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace ilasm {

namespace {

constexpr int kLibraryChannel = 20;
constexpr unsigned char kNameKeyLength = 8;

std::string status_text(const char* what) {
  return std::string(what) + " failed: c_status " + std::to_string(c_status) + " c_errcode " +
         std::to_string(c_errcode);
}

// Writes the compiled-object form of p to a new file of its own in work_dir
// (a shared directory such as /tmp: never through a link nor over
// another's file); *path := its name.
bool write_object(const std::string& work_dir, const Library& lib, const Program& p,
                  std::string* path, std::string* error) {
  const std::string bytes = object_file_bytes(lib, p);
  if (bytes.empty()) {
    *error = "object header too long for program " + std::to_string(p.number);
    return false;
  }
  std::string name = work_dir + "/prog" + std::to_string(p.number) + ".XXXXXX";
  const vurn::UniqueFd fd(vurn::sys_mkstemp(name.data()));
  if (!fd.valid()) {
    *error = "cannot create an object file in " + work_dir;
    return false;
  }
  *path = name;
  const bool ok = vurn::sys_write_all(fd.get(), bytes.data(), bytes.size());
  if (!ok) *error = "cannot write " + name;
  return ok;
}

}  // namespace

std::string object_file_bytes(const Library& lib, const Program& p) {
  std::string header = std::string(vurn::kObjectHeaderMagic) + p.name + "\n" + lib.name + "\n" + p.name + "\n" +
                       std::to_string(p.number) + "\n" + std::to_string(p.segments.size()) + "\n0\n0+";
  if (header.size() > vurn::kObjectHeaderSize) return {};
  header.resize(vurn::kObjectHeaderSize, '\0');
  for (const SegmentCode& s : p.segments) header.append(reinterpret_cast<const char*>(s.data()), s.size());
  return header;
}

bool store_library(const Library& lib, int device, const std::string& volume,
                   const std::string& work_dir, std::string* error) {
  if (c_opdev(device) == 0) {
    *error = status_text("opdev");
    return false;
  }
  if (c_opvol(device, volume.c_str()) == 0) {
    *error = status_text("opvol");
    return false;
  }
  int number = lib.number;
  if (number < 0 || number > 63) {
    if (c_nextlibno() == 0) {
      *error = status_text("nextlibno");
      return false;
    }
    number = c_lib;
  }
  std::strncpy(c_key, lib.name.c_str(), sizeof c_key - 1);
  c_key[sizeof c_key - 1] = 0;
  if (c_getlibno() == 0) {
    // A new library, its header written, with a program-name index of
    // 8-character keys: track 0 for the header and the index, then room for
    // the programs.
    int sectors = 0;
    for (const Program& p : lib.programs) sectors += static_cast<int>(p.segments.size());
    const int tracks = 1 + (sectors + 31) / 32;
    const unsigned char control[3] = {kNameKeyLength, 0, static_cast<unsigned char>(number)};
    if (c_createl1(lib.name.c_str(), 4, tracks, control) == 0) {
      *error = status_text("createl");
      return false;
    }
  }
  if (c_doplib(kLibraryChannel, lib.name.c_str()) == 0) {
    *error = status_text("doplib");
    return false;
  }
  bool ok = true;
  for (const Program& p : lib.programs) {
    std::string object;
    if (!write_object(work_dir, lib, p, &object, error)) {
      if (!object.empty()) (void)vurn::sys_unlink(object.c_str());  // a scratch file: nothing to report
      ok = false;
      break;
    }
    const int stored = c_keepobj(kLibraryChannel, p.name.c_str(), p.number, object.c_str(), 0,
                                 static_cast<int>(p.segments.size()), 0, 0);
    (void)vurn::sys_unlink(object.c_str());  // a scratch file: nothing to report
    if (stored == 0) {
      *error = status_text("keepobj");
      ok = false;
      break;
    }
  }
  (void)c_close(kLibraryChannel);
  return ok;
}

}  // namespace ilasm
