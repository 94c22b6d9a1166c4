// ilasm: assembles IL text (the test assembler's form) and prints each
// segment of each program as hex, 16 bytes a line.
//
//   ilasm FILE
//
// Exit status: 0 assembled, 1 an assembly error ("ilasm: line N: ..."),
// 2 usage or an unreadable file.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/ilasm.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "ilasm: usage: ilasm FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ilasm: cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const testsupport::ilasm::Assembly a = testsupport::ilasm::assemble(text.str());
  if (!a.ok()) {
    std::fprintf(stderr, "ilasm: %s\n", a.error.c_str());
    return 1;
  }
  for (const auto& lib : a.libraries) {
    for (const auto& prog : lib.programs) {
      for (std::size_t s = 0; s < prog.segments.size(); ++s) {
        std::printf("library %s program %d segment %zu\n", lib.name.c_str(), prog.number, s);
        for (int i = 0; i < 256; ++i)
          std::printf("%02X%s", prog.segments[s][static_cast<std::size_t>(i)], i % 16 == 15 ? "\n" : " ");
      }
    }
  }
  return 0;
}
