// Screen files: the keyword table and its handlers, the list of screens.
//
// A line is read whole (no length limit), its trailing line feed cut, then
// ${name} substituted; empty lines and lines beginning with '#' are
// skipped. The first keyword of kKeywords that is a prefix of the line
// handles it; positions in arguments are relative to the current window.
// Numbers must be whole decimal numbers within +-kNumberLimit (anything else
// is an invalid command), so that position arithmetic never overflows.
#include "formpad/screen_file.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "formpad/draw.h"
#include "formpad/terminal.h"

namespace formpad {

// Caption parsing lives in button_caption.cc.
bool parse_caption(gadget_list& g, std::string_view spec, std::string& bad_name);

namespace {

// Checked digit by digit in parse_number, so the accumulator never grows past 10000009 and sums of
// a window origin and an offset stay well inside int.
constexpr long kNumberLimit = 1000000;

// --- Reading lines -------------------------------------------------------------

struct Reader {
  // The same object as the global current: handlers go through this reference, CreateGadget and
  // screen_core through current, so parse_screen has to set both.
  per_screen& screen;
  std::FILE* in;
  std::string line;  // the line being handled, substituted
};

// Next line, trailing line feed cut and substituted. false at end of file;
// a failed substitution (no memory) is reported through memory_failed.
bool next_line(Reader& r, std::string& out, bool& memory_failed) {
  char* buf = nullptr;
  std::size_t cap = 0;
  // The length comes from getline, not strlen, so a zero byte does not shorten the line. A last
  // line without a line feed is still returned.
  const ssize_t got = ::getline(&buf, &cap, r.in);
  if (got < 0) {
    std::free(buf);
    return false;
  }
  out.assign(buf, static_cast<std::size_t>(got));
  std::free(buf);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  // The result is still true here, so callers must test memory_failed before they use the line.
  if (!env_substitute(out)) memory_failed = true;
  return true;
}

// The status is never 0 for an error; parse_screen stops at the first non-zero one, and
// ParseScreenFile hands it to win_exit.
ParseResult error(int status, std::string message) { return {status, std::move(message)}; }
ParseResult invalid(const Reader& r) { return error(2, "Invalid Command: " + r.line); }
ParseResult bad_name(std::string_view name) {
  return error(2, "Invalid name: " + std::string(name));
}
ParseResult no_env_memory() { return error(2, "Can't allocate memory for ENV variable"); }
ParseResult no_gadget_memory() { return error(3, "Can't allocate memory for gadget list"); }

// --- Arguments -------------------------------------------------------------------

std::vector<std::string_view> split(std::string_view s, char sep) {
  // There is at least one field, even for empty input, so callers may use f[0] unchecked. "a,,b"
  // gives three fields, the middle one empty. The fields are views into s and live no longer than
  // its text.
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t at = s.find(sep);
    fields.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return fields;
    s.remove_prefix(at + 1);
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Blanks around the number are accepted, blanks after the sign are not: " -5 " is -5, "- 5" fails.
// out is written only on success, which lets kw_swhigh parse straight into a gadget.
bool parse_number(std::string_view s, int& out) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > kNumberLimit) return false;
  }
  out = static_cast<int>(negative ? -value : value);
  return true;
}

// "a,b,c": exactly count numbers.
bool parse_numbers(std::string_view s, std::initializer_list<int*> outs) {
  // The count must match exactly, so "1,2,3" fails for two outputs. When a later field is bad, the
  // earlier outputs have already been written; callers use them only after true.
  const auto fields = split(s, ',');
  if (fields.size() != outs.size()) return false;
  std::size_t i = 0;
  for (int* out : outs)
    if (!parse_number(fields[i++], *out)) return false;
  return true;
}

// The arguments after a keyword that takes ":args"; a missing ':' is taken
// as if it were there.
std::string_view after_colon(std::string_view rest) {
  if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
  return rest;
}

bool is_date_pattern_type(std::string_view type) { return type == "DATE"; }

// The match is exact and in upper case. An unknown or absent type gives 0, and such a field is
// written in add mode only if it was changed.
int db_type(std::string_view type) {
  if (type == "VARCHAR2") return kDbVarchar2;
  if (type == "CHAR") return kDbChar;
  if (type == "NUMBER") return kDbNumber;
  if (type == "DATE") return kDbDate;
  return 0;
}

// --- Gadgets --------------------------------------------------------------------------

int abs_x(const Reader& r, int x) { return r.screen.windx + x; }
// The origin is the one in force when the line is read; gadgets store terminal positions, so a
// later window change does not move them.
int abs_y(const Reader& r, int y) { return r.screen.windy + y; }

// When the caption is rejected the gadget is already linked into the screen, which owns it, so it
// must not be deleted here.
ParseResult add_button(std::string_view caption, int x, int y, int flags) {
  gadget_list* g = CreateGadget();
  if (g == nullptr) return no_gadget_memory();
  g->flags = flags;
  g->x = x;
  g->y = y;
  std::string wrong;
  if (!parse_caption(*g, caption, wrong)) return bad_name(wrong);
  return {};
}

// Places buttons from right to left, 14 columns apart, on the row two above the window's bottom.
// In the 79 by 23 window the first gadget's slot is column 0 + 79 - 5 - 14 = 60 and the second's
// is 46, both on row 21. gadgetc counts every interactive gadget, so fields defined earlier use up
// slots too.
ParseResult auto_button(Reader& r, std::string_view rest, int flags) {
  per_screen& s = r.screen;
  s.gadgetc += 1;
  return add_button(rest, s.windx + s.windw - 5 - 14 * s.gadgetc, s.windy + s.windh - 2,
                    flags);
}

ParseResult placed_button(Reader& r, std::string_view rest, int flags) {
  // Only the first colon is split off; the rest, further colons included, goes to parse_caption.
  const std::size_t colon = rest.find(':');
  int x, y;
  if (colon == std::string_view::npos || !parse_numbers(rest.substr(0, colon), {&x, &y}))
    return invalid(r);
  r.screen.gadgetc += 1;
  return add_button(rest.substr(colon + 1), abs_x(r, x), abs_y(r, y), flags);
}

ParseResult edit_field(Reader& r, std::string_view rest, int flags) {
  // The fields are x,y,w[/m], initial text, name, type and N. With "5,3,20/40::city:CHAR:N" the
  // field shows 20 columns, accepts 40 characters, starts empty and is required. Since colons
  // separate the fields, the initial text cannot hold one.
  const auto f = split(after_colon(rest), ':');
  if (f.size() < 3) return invalid(r);
  int x, y, w, m;
  const std::size_t slash = f[0].find('/');
  if (!parse_numbers(f[0].substr(0, slash), {&x, &y, &w}) || w < 0) return invalid(r);
  // Without "/m" the field accepts as many characters as it shows.
  m = w;
  if (slash != std::string_view::npos && (!parse_number(f[0].substr(slash + 1), m) || m < 0))
    return invalid(r);
  // Checked before the gadget exists, so a bad line leaves the screen unchanged. The length test
  // matters because copy_field would silently cut a long name and turn it into another variable.
  if (!is_identifier(f[2]) || f[2].size() > kOpMax) return bad_name(f[2]);
  gadget_list* g = CreateGadget();
  if (g == nullptr) return no_gadget_memory();
  r.screen.gadgetc += 1;
  g->flags = kFlagEdit | flags;
  g->x = abs_x(r, x);
  g->y = abs_y(r, y);
  g->w = w;
  // text has room for kTextMax characters and the terminator, so a larger m from the file is
  // lowered to that.
  g->m = m < kTextMax ? m : kTextMax;
  // "\p" (after substitution a 'p' marked with bit 7) asks for hidden input.
  if (f[1] == "\xF0" || f[1] == "\\p")
    g->flags |= kFlagHidden;
  else
    copy_field(g->text, f[1]);
  copy_field(g->op, f[2]);
  const std::string_view type = f.size() > 3 ? f[3] : std::string_view();
  g->dbtype = db_type(type);
  if (is_date_pattern_type(type)) copy_field(g->pattern, "MM/DD/YYYY HH mm SS");
  if (f.size() > 4 && f[4] == "N") g->dbtype |= kDbRequired;
  return {};
}

ParseResult check_box(Reader& r, std::string_view rest, int flags) {
  const auto f = split(after_colon(rest), ':');
  int x, y;
  if (f.size() < 3 || !parse_numbers(f[0], {&x, &y})) return invalid(r);
  // Holds the address of the global pointer rather than the block itself, so the atext or btext
  // line may follow the check box in the file.
  save_text* const* tlink = nullptr;
  if (f.size() > 3 && !f[3].empty()) {
    if (f[3] == "a")
      tlink = &atext;
    else if (f[3] == "b")
      tlink = &btext;
    else
      return error(3, "checkbox save text reference error");
  }
  if (!is_identifier(f[2]) || f[2].size() > kOpMax) return bad_name(f[2]);
  gadget_list* g = CreateGadget();
  if (g == nullptr) return no_gadget_memory();
  r.screen.gadgetc += 1;
  g->flags = flags;
  g->x = abs_x(r, x);
  g->y = abs_y(r, y);
  g->w = 1;
  g->tlink = tlink;
  copy_field(g->text, f[1]);
  copy_field(g->op, f[2]);
  if (flags & kFlagExclusive) {
    // Appends to the screen's single chain of exclusive boxes, in file order. Starting from the
    // address of cb_link makes the first box and later ones the same case.
    gadget_list** tail = &r.screen.cb_link;
    while (*tail != nullptr) tail = &(*tail)->link;
    *tail = g;
  }
  return {};
}

// Lines up to one beginning "endtext:" (or the end of the file).
bool read_block(Reader& r, std::vector<std::string>& lines, bool& memory_failed) {
  // A separate string, because rest in the calling handler still points into r.line. Empty lines
  // and lines beginning with '#' are kept here as text; only parse_screen skips them.
  std::string text;
  while (next_line(r, text, memory_failed)) {
    if (memory_failed) return false;
    if (text.starts_with("endtext:")) return true;
    lines.push_back(text);
  }
  return !memory_failed;
}

ParseResult save_block(Reader& r, std::string_view rest, save_text*& block) {
  int x, y;
  if (!parse_numbers(after_colon(rest), {&x, &y})) return invalid(r);
  // atext and btext are shared by all screens, so a second block of the same kind is an error even
  // in another screen file. Replacing the pointer would also lose the first block.
  if (block != nullptr) return error(3, "Screen file syntax error - multiple text");
  std::vector<std::string> lines;
  bool memory_failed = false;
  if (!read_block(r, lines, memory_failed)) return no_env_memory();
  std::string joined;
  for (const std::string& line : lines) joined += line + '\n';
  auto* t = new (std::nothrow) save_text{abs_x(r, x), abs_y(r, y), nullptr};
  char* text = new (std::nothrow) char[joined.size() + 1];
  // Either allocation may have failed; deleting the null one does nothing, and the global stays
  // null.
  if (t == nullptr || text == nullptr) {
    delete t;
    delete[] text;
    return error(3, "Can't allocate memory for save text");
  }
  std::memcpy(text, joined.c_str(), joined.size() + 1);
  t->text = text;
  block = t;
  return {};
}

// The scrolling window defined last in this screen, which swhigh and swpos act on; nullptr before
// the first one.
gadget_list* need_swin(const Reader& r) { return r.screen.last_swin; }

// --- Keyword handlers -------------------------------------------------------------------

using Handler = ParseResult (*)(Reader&, std::string_view rest);

ParseResult kw_fulls(Reader& r, std::string_view rest) {
  rest = after_colon(rest);
  int type = kScreenFull;
  if (rest.starts_with("clear")) type |= kScreenClear;
  if (rest.starts_with("overl")) type |= kScreenOverlay;
  // Assigns the whole word, as kw_pop does, which drops the bit kw_bdefault may have set. A
  // bdefault line with Y therefore has to come after the window line.
  r.screen.screentype = type;
  screen_core(0, 0, 79, 23);
  return {};
}

ParseResult kw_button(Reader& r, std::string_view rest) { return auto_button(r, rest, kFlagButton); }
// The keywords beginning with d differ from their plain forms only by kFlagFocus, which
// parse_screen looks for when it chooses the starting gadget.
ParseResult kw_dbutton(Reader& r, std::string_view rest) {
  return auto_button(r, rest, kFlagButton | kFlagFocus);
}
ParseResult kw_pbutton(Reader& r, std::string_view rest) {
  return placed_button(r, rest, kFlagButton);
}
ParseResult kw_dpbutton(Reader& r, std::string_view rest) {
  return placed_button(r, rest, kFlagButton | kFlagFocus);
}

ParseResult kw_text(Reader& r, std::string_view) {
  std::vector<std::string> lines;
  bool memory_failed = false;
  if (!read_block(r, lines, memory_failed)) return no_env_memory();
  // Text starts two rows down and four columns in from the window origin. In a 40 by 10 pop-up,
  // whose origin is 20,7, the first line goes to column 24, row 9.
  int row = r.screen.windy + 2;
  for (const std::string& line : lines) {
    // Every line becomes its own gadget and takes a gadget id, but gadgetc is left alone, so text
    // does not shift the automatic buttons. An empty line still uses up a row.
    gadget_list* g = CreateGadget();
    if (g == nullptr) return no_gadget_memory();
    g->flags = kFlagStatic;
    g->x = r.screen.windx + 4;
    g->y = row++;
    copy_field(g->text, line);
    // Measured after the copy, so the width matches the text as cut to kTextMax.
    g->w = static_cast<int>(std::strlen(g->text));
  }
  return {};
}

ParseResult kw_title(Reader& r, std::string_view rest) {
  copy_field(r.screen.screentitle, rest);
  return {};
}

ParseResult kw_table(Reader&, std::string_view) { return {}; }  // kept by nothing

ParseResult kw_name(Reader& r, std::string_view rest) {
  copy_field(r.screen.screenname, rest);
  return {};
}

ParseResult kw_pop(Reader& r, std::string_view rest) {
  const auto f = split(rest, ':');
  int w, h;
  if (!parse_numbers(f[0], {&w, &h})) return invalid(r);
  r.screen.screentype = kScreenPop | (f.size() > 1 && f[1].starts_with("clear") ? kScreenClear : 0);
  r.screen.w = w;
  r.screen.h = h;
  // Centres the window on 80 columns by 24 rows: "pop:40,10" gives the origin (80 - 40) / 2 = 20
  // and (24 - 10) / 2 = 7.
  screen_core((80 - w) / 2, (24 - h) / 2, w, h);
  return {};
}

ParseResult kw_box(Reader& r, std::string_view rest) {
  int x, y, w, h;
  // A box is drawn at once and leaves no gadget behind, so nothing of it is kept in the screen.
  if (!parse_numbers(rest, {&x, &y, &w, &h})) return invalid(r);
  (void)do_box_c(abs_x(r, x), abs_y(r, y), w, h, 0);
  return {};
}

ParseResult kw_etext(Reader& r, std::string_view rest) { return edit_field(r, rest, 0); }
ParseResult kw_detext(Reader& r, std::string_view rest) { return edit_field(r, rest, kFlagFocus); }

ParseResult kw_bdefault(Reader& r, std::string_view rest) {
  const auto f = split(after_colon(rest), ':');
  // The size test keeps room for the terminator, so an accepted action is stored uncut. It
  // replaces the "default" set by init_screen.
  if (!is_action(f[0]) || f[0].size() >= sizeof r.screen.default_string) return bad_name(f[0]);
  copy_field(r.screen.default_string, f[0]);
  if (f.size() > 1 && f[1] == "Y") r.screen.screentype |= kScreenCheckDefault;
  return {};
}

ParseResult kw_checkbox(Reader& r, std::string_view rest) { return check_box(r, rest, kFlagCheck); }
ParseResult kw_dcheckbox(Reader& r, std::string_view rest) {
  return check_box(r, rest, kFlagCheck | kFlagFocus);
}
ParseResult kw_xcheckbox(Reader& r, std::string_view rest) {
  return check_box(r, rest, kFlagExclusive);
}
ParseResult kw_dxcheckbox(Reader& r, std::string_view rest) {
  return check_box(r, rest, kFlagExclusive | kFlagFocus);
}

ParseResult kw_atext(Reader& r, std::string_view rest) { return save_block(r, rest, atext); }
ParseResult kw_btext(Reader& r, std::string_view rest) { return save_block(r, rest, btext); }

ParseResult scrolling_window(Reader& r, std::string_view rest, int flags) {
  const auto f = split(after_colon(rest), ':');
  int x, y, w, h;
  if (f.size() < 2 || !parse_numbers(f[0], {&x, &y, &w, &h})) return invalid(r);
  const std::string_view name = f.size() > 2 ? f[2] : std::string_view();
  // The name is optional here, unlike in the other fields; out_modified passes over a window
  // without one.
  if (!name.empty() && (!is_identifier(name) || name.size() > kOpMax)) return bad_name(name);
  const std::string path(f[1]);
  std::string data;
  // The file is read and copied before the gadget is created, so a missing file or lack of memory
  // adds nothing to the screen.
  if (!read_swin_file(path.c_str(), data)) return error(3, "Can't open '" + path + "'");
  char* filedata = new (std::nothrow) char[data.size() + 1];
  if (filedata == nullptr) return error(3, "Can't allocate memory for file data");
  std::memcpy(filedata, data.data(), data.size());
  filedata[data.size()] = '\0';
  gadget_list* g = CreateGadget();
  if (g == nullptr) {
    // The buffer belongs to this function until it is stored in g->filedata; from then on
    // free_gadgets releases it.
    delete[] filedata;
    return no_gadget_memory();
  }
  r.screen.gadgetc += 1;
  g->flags = kFlagSwin | flags;
  g->x = abs_x(r, x);
  g->y = abs_y(r, y);
  g->w = w;
  g->h = h;
  g->filedata = filedata;
  g->l = 0;
  // Counts line feeds: "a\nb\n" is two lines.
  for (char c : data) g->l += c == '\n';
  g->swoff = 0;
  g->swhigh = -1;
  g->swinx = g->swiny = 1;
  copy_field(g->op, name);
  // From here on swhigh and swpos lines refer to this window.
  r.screen.last_swin = g;
  (void)do_box_c(g->x, g->y, w, h, 0);
  // After swdefer the contents are not drawn until swpos has set the position, so the window does
  // not first appear at its top.
  if (!swin_defer) (void)display_swin(g, -1);
  return {};
}

ParseResult kw_swin(Reader& r, std::string_view rest) { return scrolling_window(r, rest, 0); }
ParseResult kw_dswin(Reader& r, std::string_view rest) {
  return scrolling_window(r, rest, kFlagFocus);
}

ParseResult kw_swhigh(Reader& r, std::string_view rest) {
  gadget_list* g = need_swin(r);
  if (g == nullptr) return error(3, "swhigh with no swin");
  rest = after_colon(rest);
  if (rest.starts_with("cursor")) {
    // Marking it modified makes out_modified report a named window even if the user never moves in
    // it.
    g->flags |= kFlagSwinCursor | kFlagModified;
    // The value is the selected line and the offset; for a window just defined it is "-1,0".
    std::snprintf(g->text, sizeof g->text, "%d,%d", g->swhigh, g->swoff);
  } else if (!parse_number(rest, g->swhigh)) {
    return invalid(r);
  }
  if (!swin_defer) (void)display_swin(g, -1);
  return {};
}

ParseResult kw_swdefer(Reader&, std::string_view) {
  // A process global, not a property of the screen: it stays set for later windows and screen
  // files until a swpos line clears it.
  swin_defer = 1;
  return {};
}

ParseResult kw_swpos(Reader& r, std::string_view rest) {
  gadget_list* g = need_swin(r);
  if (g == nullptr) return error(3, "swpos with no swin");
  int line, offset;
  if (!parse_numbers(after_colon(rest), {&line, &offset})) return invalid(r);
  g->swoff = offset;
  g->swiny = line - offset;
  (void)display_swin(g, -1);
  swin_defer = 0;
  return {};
}

ParseResult kw_poplist(Reader& r, std::string_view) {
  // Splits the whole line instead of rest, so f[0] is the keyword, f[1] the position, f[2] the
  // shown text, f[3] the name and f[4] onwards the items. Six fields at least means two items at
  // least.
  const auto f = split(r.line, ':');
  if (f.size() < 6) return error(2, "Not enough parameters for popup list");
  int x, y;
  if (!parse_numbers(f[1], {&x, &y})) return invalid(r);
  if (!is_identifier(f[3]) || f[3].size() > kOpMax) return bad_name(f[3]);
  // Starts at f[2], so the shown text and the name count towards the width as well as the items.
  std::size_t longest = 0;
  for (std::size_t i = 2; i < f.size(); ++i) longest = std::max(longest, f[i].size());
  // The argument vector of the pick list: column, row, the items, nullptr.
  std::vector<std::string> args;
  // largv can point at this vector when the list runs, and do_list expects the position as text in
  // front of the items, hence the conversion back to strings.
  args.push_back(std::to_string(abs_x(r, x)));
  args.push_back(std::to_string(abs_y(r, y)));
  for (std::size_t i = 4; i < f.size(); ++i) args.emplace_back(f[i]);
  const std::size_t count = args.size();
  // The parentheses set every entry to nullptr. That supplies the terminator that free_gadgets
  // stops at, and lets the cleanup below delete entries that were never filled.
  char** list = new (std::nothrow) char*[count + 1]();
  bool ok = list != nullptr;
  for (std::size_t i = 0; ok && i < count; ++i) {
    list[i] = new (std::nothrow) char[args[i].size() + 1];
    ok = list[i] != nullptr;
    if (ok) std::memcpy(list[i], args[i].c_str(), args[i].size() + 1);
  }
  // Created only once the vector is complete, so no gadget with a partial list ever enters the
  // screen.
  gadget_list* g = ok ? CreateGadget() : nullptr;
  if (g == nullptr) {
    if (list != nullptr)
      for (std::size_t i = 0; i < count; ++i) delete[] list[i];
    delete[] list;
    return error(2, "Can't allocate memory for popup list");
  }
  r.screen.gadgetc += 1;
  g->flags = kFlagPoplist;
  g->x = abs_x(r, x);
  g->y = abs_y(r, y);
  g->w = static_cast<int>(longest) + 2;
  g->m = g->w < kTextMax ? g->w : kTextMax;
  g->h = 1;
  // With no initial text the first item is shown.
  copy_field(g->text, f[2].empty() ? f[4] : f[2]);
  copy_field(g->op, f[3]);
  g->list = list;
  return {};
}

struct Keyword {
  // Includes the colon where the keyword demands one; handlers of the others call after_colon or
  // do not look for it. A new keyword that begins with an existing one must stand before it in the
  // table, or the shorter one would take its lines.
  std::string_view text;
  Handler handler;
};

// Looked up in this order; the first whose text begins the line wins.
constexpr std::array<Keyword, 26> kKeywords = {{
    {"fulls", kw_fulls},         {"button:", kw_button},     {"text:", kw_text},
    {"title:", kw_title},        {"table:", kw_table},       {"name:", kw_name},
    {"pop:", kw_pop},            {"box:", kw_box},           {"pbutton:", kw_pbutton},
    {"dbutton:", kw_dbutton},    {"dpbutton:", kw_dpbutton}, {"etext", kw_etext},
    {"detext", kw_detext},       {"bdefault", kw_bdefault},  {"checkbox", kw_checkbox},
    {"dcheckbox", kw_dcheckbox}, {"xcheckbox", kw_xcheckbox}, {"dxcheckbox", kw_dxcheckbox},
    {"atext", kw_atext},         {"btext", kw_btext},        {"swin", kw_swin},
    {"dswin", kw_dswin},         {"swhigh", kw_swhigh},      {"swdefer", kw_swdefer},
    {"swpos", kw_swpos},         {"poplist", kw_poplist},
}};

}  // namespace

// Appends a zeroed gadget to the screen in current, which must be set. While a file is read, blp
// is the tail of the list, so appending needs no walk. The list owns the gadget; callers only fill
// in its fields.
gadget_list* CreateGadget() {
  per_screen* s = current;
  auto* g = new (std::nothrow) gadget_list{};
  if (g == nullptr) return nullptr;
  // Ids follow list order from 0, which is why parse_screen can store one in activeg, an index.
  g->gadgetid = s->gadgets++;
  g->up = g->down = g->right = g->left = -1;
  g->prev = s->blp;
  if (s->blp != nullptr)
    s->blp->next = g;
  else
    s->gadget_lp = g;
  s->blp = g;
  return g;
}

// Sets the window that later positions are relative to. Resetting gadgetc starts the automatic
// buttons at the right edge again, so a window line belongs before the gadgets it is meant to
// hold.
void screen_core(int x, int y, int w, int h) {
  current->windx = x;
  current->windy = y;
  current->windw = w;
  current->windh = h;
  current->gadgetc = 0;
}

void init_screen(per_screen& screen, std::string_view filename) {
  // The array from InitializeScreens comes uninitialised, so this must run before anything reads
  // the screen. It frees nothing; a screen that already has gadgets needs free_gadgets first.
  screen = per_screen{};
  copy_field(screen.filename, filename);
  copy_field(screen.default_string, "default");
  screen.oldactive = -1;
}

// Handles one line at a time: find the keyword, pass the remainder to its handler, stop at the
// first error. Gadgets made before an error stay in the screen's list. The focus is settled only
// after the last line, when all gadgets are known.
ParseResult parse_screen(per_screen& screen, std::FILE* in) {
  current = &screen;
  Reader r{screen, in, {}};
  bool memory_failed = false;
  while (next_line(r, r.line, memory_failed)) {
    if (memory_failed) return no_env_memory();
    if (r.line.empty() || r.line[0] == '#') continue;
    const Keyword* found = nullptr;
    for (const Keyword& k : kKeywords)
      if (r.line.starts_with(k.text)) {
        found = &k;
        break;
      }
    if (found == nullptr) return invalid(r);
    // A view into r.line, valid until the loop reads the next line.
    const std::string_view rest = std::string_view(r.line).substr(found->text.size());
    ParseResult result = found->handler(r, rest);
    if (result.status != 0) return result;
  }
  // The focus starts on the gadget marked for it, else on the first that
  // can take it (never on static text while a field or button exists).
  screen.activeg = 0;
  for (gadget_list* g = screen.gadget_lp; g != nullptr; g = g->next)
    if (is_focusable(*g)) {
      screen.activeg = g->gadgetid;
      break;
    }
  // A second pass, so that a marked gadget overrides the first focusable one wherever it stands.
  // If several are marked, the first in file order wins.
  for (gadget_list* g = screen.gadget_lp; g != nullptr; g = g->next)
    if (g->flags & kFlagFocus) {
      screen.activeg = g->gadgetid;
      break;
    }
  screen.oldactive = -1;
  // Needs the complete list, since a gadget's neighbours may be defined after it.
  compute_focus_links(screen);
  return {};
}

// Reads the screen in current, which the caller must have set up with init_screen. The result 1
// means only that the file could not be opened; errors inside it are shown in a pop-up and go to
// win_exit.
int ParseScreenFile() {
  per_screen& screen = *current;
  const bool from_stdin = std::strcmp(screen.filename, "stdin") == 0;
  std::FILE* in = from_stdin ? stdin : std::fopen(screen.filename, "r");
  if (in == nullptr) return 1;
  const ParseResult result = parse_screen(screen, in);
  // Standard input is not ours to close, and a file is closed before its error is reported.
  if (!from_stdin) std::fclose(in);
  if (result.status != 0) {
    (void)error_pop(result.message.c_str());
    win_exit(result.status);
  }
  return 0;
}

std::vector<std::string> split_screen_list(std::string_view list) {
  std::vector<std::string> names;
  for (std::string_view name : split(list, ','))
    if (!name.empty()) names.emplace_back(name);
  return names;
}

void InitializeScreens(const char* list) {
  const std::vector<std::string> names = split_screen_list(list);
  if (names.empty()) {
    // The command line enters raw mode before calling this, so the terminal is restored before a
    // plain message is printed.
    leave_terminal();
    std::fputs("ERROR: Missing screen file names\n", stderr);
    std::exit(253);
  }
  screen_list = new (std::nothrow) per_screen[names.size()];
  if (screen_list == nullptr) {
    leave_terminal();
    std::fputs("ERROR: out of memory\n", stderr);
    std::exit(253);
  }
  screens = static_cast<int>(names.size());
  // All screens are set up before the first is parsed. screens already counts them all, so a walk
  // over screen_list during parsing meets valid, empty entries.
  for (int i = 0; i < screens; ++i) init_screen(screen_list[i], names[i]);
  for (int i = 0; i < screens; ++i) {
    current = &screen_list[i];
    if (ParseScreenFile() != 0) {
      leave_terminal();
      std::fprintf(stderr, "formpad2: Can't find screen file %s\n", screen_list[i].filename);
      std::exit(1);
    }
  }
  // The null bottom entry marks the end of the stack; the first file of the list becomes the
  // screen shown first.
  scrstack[0] = nullptr;
  scrstack[1] = &screen_list[0];
  scr = &scrstack[1];
  curscrn = &screen_list[0];
  curscreen = 0;
}

bool read_whole_file(const char* path, std::string& out) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  out.clear();
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
  // fread returns 0 both at the end of the file and on an error, so ferror tells them apart, and
  // it has to be asked before fclose. After a read error out holds the part read so far.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Releases what each gadget owns: file data, list strings and the list array. tlink is left alone,
// since it points at the globals atext or btext.
void free_gadgets(per_screen& screen) {
  gadget_list* g = screen.gadget_lp;
  while (g != nullptr) {
    gadget_list* next = g->next;
    delete[] g->filedata;
    if (g->list != nullptr)
      for (char** p = g->list; *p != nullptr; ++p) delete[] *p;
    delete[] g->list;
    delete g;
    g = next;
  }
  // With blp and gadget_lp null and the count at 0, CreateGadget can start a new list from id 0.
  screen.gadget_lp = screen.blp = screen.cb_link = screen.last_swin = nullptr;
  screen.gadgets = 0;
}

// Also clears every pointer that led into screen_list, so nothing dangles and a second call finds
// nothing to free. The variable list is separate and is released by free_env_list.
void free_screens() {
  for (int i = 0; i < screens; ++i) free_gadgets(screen_list[i]);
  delete[] screen_list;
  screen_list = nullptr;
  screens = 0;
  for (save_text** block : {&atext, &btext}) {
    if (*block != nullptr) delete[] (*block)->text;
    delete *block;
    *block = nullptr;
  }
  for (per_screen*& entry : scrstack) entry = nullptr;
  scr = nullptr;
  curscrn = current = nullptr;
  curscreen = 0;
  swin_defer = 0;
}

}  // namespace formpad
