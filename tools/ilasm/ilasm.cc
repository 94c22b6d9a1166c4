/*
 * Assembles a text into libraries of programs, each program a set of code segments with its
 * labels. run() feeds the lines to line(), which strips comments, records labels and passes the
 * rest to directive() or instruction(); operand() turns tokens into pieces. Branches stay label
 * names until finish_program() has the whole program, gives the instructions their offsets and
 * writes the bytes. That happens at the next .library or .program and at the end of the text. The
 * first error is kept in out_ and ends the run.
 */
#include "tools/ilasm/ilasm.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "interp/core/opcodes.h"
#include "interp/core/partition.h"
#include "interp/core/sysvar.h"

namespace ilasm {

namespace {

using interp::core::kOpTable;
using interp::core::kSubOps;
using interp::core::Opnd;
using interp::core::Operands;

struct Named {
  std::string_view name;
  int value;
};

constexpr Named kKindNames[] = {{"ESCAPE", 1}, {"CANCEL", 2}, {"ERROR", 3}};

// Tries the one-letter names, then the alpha names, then WORK. nullopt is no error yet: operand()
// then reads the text as a number.
std::optional<int> mode_of_name(std::string_view name) {
  for (const auto& b : interp::core::kBufferInfo)
    if (name.size() == 1 && name[0] == b.letter) return b.cur_slot;
  for (const auto& a : interp::core::kAlphaInfo)
    if (name == a.name) return a.mode;
  if (name == "WORK") return interp::core::kModeWork;
  return std::nullopt;
}

std::optional<long> parse_number(std::string_view t) {
  if (t.size() == 3 && t[0] == '\'' && t[2] == '\'') return static_cast<unsigned char>(t[1]);
  if (t.empty()) return std::nullopt;
  std::string s(t);
  char* end = nullptr;
  // Base 0 takes 0x10 as 16 and 010 as 8; the end test below refuses trailing text such as 12x.
  const long v = std::strtol(s.c_str(), &end, 0);
  if (end == s.c_str() || *end != 0) return std::nullopt;
  return v;
}

// One operand after the layout: bytes, or a branch to resolve.
struct Piece {
  std::vector<std::uint8_t> bytes;
  std::string label;       // a branch operand when not empty
  bool pairs = false;      // ON GO TO entry: always (offset, segment)
  bool long_form = false;  // chosen by the layout
};

struct Instr {
  int line = 0;
  int segment = 0;
  std::vector<Piece> pieces;
  int offset = 0;  // set by the layout
  // Label operands take 1, 2 or 3 bytes, and finish_program() steps by the same sizes when it
  // checks branches and when it writes them, so a change here has to be made there too.
  int size() const {
    int n = 0;
    for (const Piece& p : pieces) {
      if (p.label.empty())
        n += static_cast<int>(p.bytes.size());
      else if (p.pairs)
        n += 2;
      else
        n += p.long_form ? 3 : 1;
    }
    return n;
  }
};

struct PendingLabel {
  std::string name;
  std::size_t before;  // index of the instruction it precedes
};

// The program being read. The next instruction goes to segment, and max_segment sizes the arrays
// in finish_program(), so whatever puts an instruction or label into a segment must raise
// max_segment. labels and label_segments run in parallel, one entry each per label.
struct ProgramText {
  Program program;
  std::vector<Instr> instrs;
  std::vector<PendingLabel> labels;
  std::vector<int> label_segments;  // segment in force where each label stands
  int segment = 0;
  int max_segment = 0;
};

class Assembler {
 public:
  Assembly run(std::string_view text);

 private:
  // Only the first message is kept: when byte() in operand() reports a range error, the "bad byte"
  // its caller adds is dropped.
  bool fail(const std::string& msg) {
    if (out_.error.empty()) out_.error = "line " + std::to_string(line_) + ": " + msg;
    return false;
  }
  bool line(std::string_view l);
  bool directive(std::string_view l);
  bool instruction(std::string_view l);
  bool operand(Opnd kind, std::vector<std::string>& toks, std::size_t& at, Instr& in, int width);
  bool finish_program();
  std::vector<std::string> tokens(std::string_view s);

  Assembly out_;
  int line_ = 0;
  std::optional<ProgramText> prog_;
};

// Splits at white space and commas. Strings keep their quotes, by which operand() knows them, and
// a quoted character stays whole, so ' ' and ',' can be operands.
std::vector<std::string> Assembler::tokens(std::string_view s) {
  std::vector<std::string> t;
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ',') {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (s[i] == '"') {
      j = s.find('"', i + 1);
      if (j == std::string_view::npos) {
        fail("unterminated string");
        // Blank input gives an empty list too, so only out_.error tells the failure. directive()
        // returns true on it, and the loop in run() then stops on the stored error.
        return {};
      }
      ++j;
    } else if (s[i] == '\'' && i + 2 < s.size() && s[i + 2] == '\'') {
      j = i + 3;
    } else {
      while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && s[j] != ',') ++j;
    }
    t.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return t;
}

// Takes tokens from `at` on and appends their pieces to `in`; `width` is the field width read
// earlier on the line, or 0. Cases that break leave p to be appended at the end.
bool Assembler::operand(Opnd kind, std::vector<std::string>& toks, std::size_t& at, Instr& in,
                        int width) {
  if (at >= toks.size()) return fail("missing operand");
  const std::string tok = toks[at++];
  Piece p;
  auto byte = [&](long v) {
    if (v < 0 || v > 255) return fail("operand out of range: " + tok);
    p.bytes.push_back(static_cast<std::uint8_t>(v));
    return true;
  };
  auto named = [&](const auto& table) -> std::optional<long> {
    for (const Named& n : table)
      if (tok == n.name) return n.value;
    return parse_number(tok);
  };
  switch (kind) {
    case Opnd::kNone:
      return true;
    case Opnd::kByte:
    case Opnd::kFlag: {
      auto v = parse_number(tok);
      if (!v || !byte(*v)) return fail("bad byte: " + tok);
      break;
    }
    case Opnd::kSysvar:
    case Opnd::kSlot: {
      std::optional<long> v;
      for (const interp::core::SysvarName& n : interp::core::kSysvarNames)
        if (tok == n.name) v = n.offset;
      if (!v) v = parse_number(tok);
      if (!v || !byte(*v)) return fail("bad system variable: " + tok);
      break;
    }
    case Opnd::kKind: {
      auto v = named(kKindNames);
      if (!v || !byte(*v)) return fail("bad WHEN kind: " + tok);
      break;
    }
    case Opnd::kWidth: {
      auto v = parse_number(tok);
      if (!v || *v < 1 || *v > 8) return fail("bad field width: " + tok);
      // Stored as 8 minus the width: width 8 gives 0 and width 1 gives 7.
      byte(8 - *v);
      break;
    }
    case Opnd::kPicture: {
      std::string_view s = tok;
      int sign = 0;
      if (!s.empty() && s[0] == '-') {
        sign = 0x80;
        s.remove_prefix(1);
      }
      const std::size_t dot = s.find('.');
      auto digits = parse_number(s.substr(0, dot));
      auto decimals = dot == std::string_view::npos ? std::optional<long>(0)
                                                    : parse_number(s.substr(dot + 1));
      if (!digits || !decimals || *digits > 15 || *decimals > 7 || *digits < 0 || *decimals < 0)
        return fail("bad picture: " + tok);
      // One byte: sign in bit 7, digits in bits 3 to 6, decimals in bits 0 to 2. The limits 15 and
      // 7 keep the fields apart. -6.2 gives 128 + 48 + 2 = 178.
      byte(sign | (*digits << 3) | *decimals);
      break;
    }
    case Opnd::kString: {
      if (tok.size() < 2 || tok.front() != '"') return fail("expected a string: " + tok);
      const std::string text = tok.substr(1, tok.size() - 2);
      if (text.empty()) {
        p.bytes.push_back(0);
      } else {
        // Bit 7 is set on each character but the last, which marks the end: "AB" gives 193, 66. An
        // empty string has no last character to mark and is a single 0.
        for (char c : text) p.bytes.push_back(static_cast<std::uint8_t>(c | 0x80));
        p.bytes.back() &= 0x7F;
      }
      break;
    }
    case Opnd::kSortArg:
      if (tok == ".") {
        byte('.');
        break;
      }
      // Hands the token back, because the nested call takes it again.
      --at;
      return operand(Opnd::kMode, toks, at, in, width);
    case Opnd::kMode: {
      if (tok.front() == '"') {
        p.bytes.push_back(interp::core::kModeLiteral);
        in.pieces.push_back(p);
        --at;
        return operand(Opnd::kString, toks, at, in, width);
      }
      if (tok.front() == '#') {
        auto v = parse_number(std::string_view(tok).substr(1));
        if (!v || width < 1) return fail("bad inline number: " + tok);
        p.bytes.push_back(interp::core::kModeLiteral);
        const auto u = static_cast<unsigned long>(*v);
        // High byte first, in as many bytes as the field is wide: #258 at width 2 gives 1, 2, and
        // #-1 gives 255, 255.
        for (int i = width - 1; i >= 0; --i) p.bytes.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
        break;
      }
      std::string_view name = tok;
      int index = 0;
      if (name.size() > 2 && name.substr(name.size() - 2) == "[]") {
        index = 0x80;
        name.remove_suffix(2);
      }
      std::optional<int> m = mode_of_name(name);
      if (!m) {
        auto v = parse_number(name);
        if (!v) return fail("bad address mode: " + tok);
        m = static_cast<int>(*v);
      }
      if (!byte(*m | index)) return false;
      break;
    }
    case Opnd::kBranch:
      p.label = tok;
      break;
    case Opnd::kOnGoto: {
      // Every token left on the line is taken as a label, so no operand can follow this one. Three
      // labels give a count byte and three pairs, 7 bytes.
      std::vector<std::string> labels{tok};
      while (at < toks.size()) labels.push_back(toks[at++]);
      Piece count;
      count.bytes.push_back(static_cast<std::uint8_t>(labels.size()));
      in.pieces.push_back(count);
      for (const std::string& l : labels) {
        Piece e;
        e.label = l;
        e.pairs = true;
        in.pieces.push_back(e);
      }
      return true;
    }
    case Opnd::kSubOp: {
      // The longest sub-operation name of this opcode that starts here.
      const std::uint8_t opcode = in.pieces.front().bytes.front();
      const interp::core::SubOpInfo* best = nullptr;
      std::size_t best_words = 0;
      for (const auto& s : kSubOps) {
        if (s.opcode != opcode) continue;
        // The table's name is split like the source line, so spacing does not matter. `at` is
        // already past the first word, hence at - 1 here and best_words - 1 below: a two-word name
        // starting at token 0 leaves `at` at 2.
        std::vector<std::string> words = tokens(s.name);
        if (at - 1 + words.size() > toks.size()) continue;
        bool match = true;
        for (std::size_t w = 0; w < words.size() && match; ++w) match = toks[at - 1 + w] == words[w];
        if (match && words.size() > best_words) {
          best = &s;
          best_words = words.size();
        }
      }
      if (best == nullptr) return fail("unknown sub-operation: " + tok);
      at += best_words - 1;
      byte(best->sub);
      in.pieces.push_back(p);
      for (Opnd k : best->operands)
        if (k != Opnd::kNone && !operand(k, toks, at, in, width)) return false;
      return true;
    }
  }
  in.pieces.push_back(p);
  return true;
}

bool Assembler::instruction(std::string_view l) {
  // The longest mnemonic of the table that starts the line as whole words.
  int best = -1;
  std::size_t best_len = 0;
  for (const auto& op : kOpTable) {
    const std::string_view m = op.mnemonic;
    if (m.empty() || m.size() <= best_len || l.substr(0, m.size()) != m) continue;
    if (l.size() > m.size() && !std::isspace(static_cast<unsigned char>(l[m.size()]))) continue;
    best = op.code;
    best_len = m.size();
  }
  if (best < 0) return fail("unknown instruction: " + std::string(l));
  Instr in;
  in.line = line_;
  // Copied before .NEXT moves prog_->segment on, so .NEXT itself still lies in the segment it
  // leaves.
  in.segment = prog_->segment;
  Piece opcode;
  opcode.bytes.push_back(static_cast<std::uint8_t>(best));
  // The opcode has to be the first piece: operand() reads it back from there to choose among the
  // sub-operations.
  in.pieces.push_back(opcode);
  std::vector<std::string> toks = tokens(l.substr(best_len));
  if (!out_.error.empty()) return false;
  std::size_t at = 0;
  int width = 0;
  // The entry was found by name but is fetched by code, so an entry's place in kOpTable has to
  // equal its code.
  for (Opnd k : kOpTable[best].operands) {
    if (k == Opnd::kNone) continue;
    // Remembered for inline numbers later on the line. A token that is no number gives 0 here and
    // is refused by operand() just after.
    if (k == Opnd::kWidth && at < toks.size()) width = static_cast<int>(parse_number(toks[at]).value_or(0));
    if (!operand(k, toks, at, in, width)) return false;
  }
  if (at != toks.size()) return fail("extra operand: " + toks[at]);
  if (in.segment > prog_->max_segment) prog_->max_segment = in.segment;
  prog_->instrs.push_back(std::move(in));
  // .NEXT: the code goes on in the next segment.
  if (best == 0x8F) ++prog_->segment;
  return true;
}

bool Assembler::directive(std::string_view l) {
  std::vector<std::string> t = tokens(l);
  if (t.empty()) return true;
  const std::string& d = t[0];
  if (d == ".library") {
    // The open program belongs to the library at the back of out_.libraries, so it has to be
    // finished before a new library is appended.
    if (!finish_program()) return false;
    if (t.size() < 2) return fail(".library needs a name");
    Library lib;
    lib.name = t[1];
    if (t.size() > 2) lib.number = static_cast<int>(parse_number(t[2]).value_or(-1));
    out_.libraries.push_back(lib);
    return true;
  }
  if (d == ".program") {
    if (!finish_program()) return false;
    // A program without a .library line goes into a default library, since finish_program()
    // appends to the last one.
    if (out_.libraries.empty()) out_.libraries.push_back(Library{});
    if (t.size() < 2) return fail(".program needs a number");
    auto n = parse_number(t[1]);
    if (!n || *n < 0 || *n > 255) return fail("bad program number");
    prog_.emplace();
    prog_->program.number = static_cast<int>(*n);
    if (t.size() > 2) prog_->program.name = t[2];
    return true;
  }
  if (!prog_) return fail(d + " outside a program");
  if (d == ".segment") {
    auto n = t.size() > 1 ? parse_number(t[1]) : std::nullopt;
    if (!n || *n < 0 || *n > 255) return fail("bad segment number");
    prog_->segment = static_cast<int>(*n);
    if (prog_->segment > prog_->max_segment) prog_->max_segment = prog_->segment;
    return true;
  }
  if (d == ".byte") {
    Instr in;
    in.line = line_;
    in.segment = prog_->segment;
    Piece p;
    for (std::size_t i = 1; i < t.size(); ++i) {
      auto v = parse_number(t[i]);
      if (!v || *v < 0 || *v > 255) return fail("bad byte: " + t[i]);
      p.bytes.push_back(static_cast<std::uint8_t>(*v));
    }
    in.pieces.push_back(p);
    if (in.segment > prog_->max_segment) prog_->max_segment = in.segment;
    prog_->instrs.push_back(std::move(in));
    return true;
  }
  return fail("unknown directive " + d);
}

bool Assembler::line(std::string_view l) {
  // Strip the comment, outside strings.
  bool in_string = false;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (l[i] == '"') in_string = !in_string;
    if (l[i] == ';' && !in_string) {
      l = l.substr(0, i);
      break;
    }
  }
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  l = trim(l);
  if (l.empty()) return true;
  // .NEXT starts with a dot but is an entry of the opcode table, so it goes to instruction().
  if (l[0] == '.' && l.substr(0, 5) != ".NEXT") return directive(l);
  // A label: a word followed by a colon.
  const std::size_t colon = l.find(':');
  // The colon must come before the first quote and the first space; if either is absent, find
  // gives npos, which is larger. LOOP: PRINT "A:B" has a label, PRINT "A:B" has none.
  if (colon != std::string_view::npos && l.find('"') > colon && l.find(' ') > colon) {
    if (!prog_) return fail("label outside a program");
    const std::string name(l.substr(0, colon));
    if (prog_->program.labels.count(name) != 0) return fail("label defined twice: " + name);
    prog_->labels.push_back({name, prog_->instrs.size()});
    prog_->label_segments.push_back(prog_->segment);
    if (prog_->segment > prog_->max_segment) prog_->max_segment = prog_->segment;
    // A placeholder by which a second definition is noticed at once; finish_program() fills in
    // segment and offset.
    prog_->program.labels[name] = {-1, -1};
    l = trim(l.substr(colon + 1));
    if (l.empty()) return true;
  }
  if (!prog_) return fail("instruction outside a program");
  return instruction(l);
}

bool Assembler::finish_program() {
  if (!prog_) return true;
  ProgramText& pt = *prog_;
  const int line_saved = line_;
  // Lay out until every branch's form is stable; forms only ever grow.
  for (int round = 0;; ++round) {
    // The next free offset of each segment, from 0 again in each round. A segment that is entered
    // again goes on where it stopped.
    std::vector<int> fill(static_cast<std::size_t>(pt.max_segment) + 1, 0);
    for (Instr& in : pt.instrs) {
      in.offset = fill[static_cast<std::size_t>(in.segment)];
      fill[static_cast<std::size_t>(in.segment)] += in.size();
    }
    for (std::size_t i = 0; i < pt.labels.size(); ++i) {
      const std::size_t at = pt.labels[i].before;
      const int seg = pt.label_segments[i];
      // A label stands for the next instruction of its own segment or, with none after it, for the
      // end of that segment.
      int off = fill[static_cast<std::size_t>(seg)];
      for (std::size_t k = at; k < pt.instrs.size(); ++k)
        if (pt.instrs[k].segment == seg) {
          off = pt.instrs[k].offset;
          break;
        }
      pt.program.labels[pt.labels[i].name] = {seg, off};
    }
    bool changed = false;
    for (Instr& in : pt.instrs) {
      int pos = in.offset;
      for (Piece& p : in.pieces) {
        if (!p.label.empty() && !p.pairs) {
          auto it = pt.program.labels.find(p.label);
          if (it == pt.program.labels.end()) {
            // The program is finished only after its last line, so the report is set back to the
            // line of the branch.
            line_ = in.line;
            return fail("unknown label: " + p.label);
          }
          // The long form opens with its own position, so a short branch whose target equals that
          // position would look the same and has to be long too. Growing moves the code behind it
          // by 2 bytes, hence another round; as no piece shrinks back, the rounds end.
          const bool need_long = it->second.first != in.segment || it->second.second == pos;
          if (need_long && !p.long_form) {
            p.long_form = true;
            changed = true;
          }
        }
        pos += p.label.empty() ? static_cast<int>(p.bytes.size()) : (p.pairs ? 2 : (p.long_form ? 3 : 1));
      }
    }
    if (!changed) {
      // The writes below index the segment without a bound check, so an oversized one has to be
      // refused first. Offsets are stored in one byte, 0 to 255.
      for (std::size_t s = 0; s < fill.size(); ++s)
        if (fill[s] > 256) {
          line_ = line_saved;
          return fail("segment " + std::to_string(s) + " holds more than 256 bytes");
        }
      break;
    }
  }
  pt.program.segments.assign(static_cast<std::size_t>(pt.max_segment) + 1, SegmentCode{});
  for (const Instr& in : pt.instrs) {
    SegmentCode& code = pt.program.segments[static_cast<std::size_t>(in.segment)];
    int pos = in.offset;
    for (const Piece& p : in.pieces) {
      if (p.label.empty()) {
        for (std::uint8_t b : p.bytes) code[static_cast<std::size_t>(pos++)] = b;
        continue;
      }
      const auto [seg, off] = pt.program.labels.at(p.label);
      if (p.pairs) {
        code[static_cast<std::size_t>(pos++)] = static_cast<std::uint8_t>(off);
        code[static_cast<std::size_t>(pos++)] = static_cast<std::uint8_t>(seg);
      } else if (p.long_form) {
        // At position 10, a branch to offset 5 of segment 2 is written as 10, 5, 2; the short form
        // for offset 20 of the same segment is just 20.
        code[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(pos);
        code[static_cast<std::size_t>(pos + 1)] = static_cast<std::uint8_t>(off);
        code[static_cast<std::size_t>(pos + 2)] = static_cast<std::uint8_t>(seg);
        pos += 3;
      } else {
        code[static_cast<std::size_t>(pos++)] = static_cast<std::uint8_t>(off);
      }
    }
  }
  out_.libraries.back().programs.push_back(std::move(pt.program));
  prog_.reset();
  return true;
}

Assembly Assembler::run(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size() && out_.error.empty()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++line_;
    if (!line(text.substr(start, end - start))) break;
    start = end + 1;
  }
  if (out_.error.empty()) finish_program();
  // After an error the libraries and programs finished so far are still in the result, so error
  // has to be looked at first.
  return out_;
}

}  // namespace

Assembly assemble(std::string_view text) { return Assembler().run(text); }

}  // namespace ilasm
