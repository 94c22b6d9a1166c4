// forgebench: one program installed under five names; the name it is
// started under (argv[0] after its last '/') chooses the tool.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/forgebench/forge_run.h"
#include "tools/forgebench/tools.h"

namespace {

struct Tool {
  std::string_view name;
  int (*run)(int argc, char** argv);
};

constexpr Tool kTools[] = {
    {"phrasepack", forgebench::run_phrasepack}, {"keyfilemint", forgebench::run_keyfilemint},
    {"formstamp", forgebench::run_formstamp},   {"helppress", forgebench::run_helppress},
    {"areaprobe", forgebench::run_areaprobe},
};

}  // namespace

int main(int argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const std::string_view name = slash != nullptr ? slash + 1 : argv[0];
  forgebench::set_program(argv[0]);
  for (const Tool& tool : kTools)
    if (tool.name == name) return forgebench::output_checked(tool.run(argc, argv));
  std::puts("bad command");
  return forgebench::output_checked(1);
}
