// Writes the installed interface header "l_vurnif" from the source header
// l_vurnif.h: every line as it is, except that in the error block each code
// line is followed by the text of that code from the error table
// (l_vurnerr.h). The build fails when a code line has no text in the table,
// a table code has no code line, or a comment line of the source block says
// something else than the table: the texts cannot drift apart.
//
//   gen_vurnif <source l_vurnif.h> <output>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "vurn/l_vurnerr.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "gen_vurnif: %s\n", what.c_str());
  return 1;
}

bool word(const std::string& line, int k, std::string* out) {
  std::istringstream in(line);
  for (int i = 0; i <= k; ++i)
    if (!(in >> *out)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: gen_vurnif <l_vurnif.h> <output>");
  std::ifstream in(argv[1]);
  if (!in) return fail(std::string("cannot read ") + argv[1]);
  std::ostringstream out;
  std::set<int> seen;
  bool in_block = false;
  int last_code = -1;
  std::string line, w;
  while (std::getline(in, line)) {
    if (!in_block) {
      out << line << '\n';
      in_block = word(line, 1, &w) && w == "START_ERRORS";
      continue;
    }
    if (word(line, 1, &w) && w == "END_ERRORS") {
      out << line << '\n';
      in_block = false;
      continue;
    }
    if (line.rfind("#define", 0) == 0 && word(line, 2, &w)) {
      const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), last_code);
      if (ec != std::errc{} || end != w.data() + w.size()) return fail("no code number in " + line);
      const std::string_view text = vurn_error_text(last_code);
      if (text == "Invalid VURN error") return fail("no text in the table for " + line);
      if (line.size() > 80 || text.size() + 6 > 80) return fail("line over 80 characters for " + w);
      seen.insert(last_code);
      out << line << '\n' << "/* " << text << " */\n";
      continue;
    }
    // The source's own comment line must say what the table says.
    const std::string expected = "/* " + std::string(vurn_error_text(last_code)) + " */";
    if (line != expected) return fail("source text differs from the table: " + line);
  }
  for (const VurnError& e : kVurnErrors)
    if (e.code >= 0 && seen.count(e.code) == 0) return fail("no code line for " + std::to_string(e.code));
  std::ofstream file(argv[2]);
  file << out.str();
  return file ? 0 : fail(std::string("cannot write ") + argv[2]);
}
