// The terminal adapter's screen model: the 24 x 80 planes a t630 byte stream
// draws into, and the byte interpreter that changes them. The model is the
// truth; what a real terminal must do about a change is told to an OmtSink
// (the terminfo renderer in the interpreter, nothing or a recorder in tests).
//
// Cell layout: position = row * 80 + col. The last cell (row 23, column 79)
// is no part of the usable screen: its attribute byte holds the end marker
// '}', it is never drawn and every scan stops before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace interp::term {

inline constexpr int kOmtRows = 24;
inline constexpr int kOmtCols = 80;
inline constexpr int kOmtCells = kOmtRows * kOmtCols;  // 1920
inline constexpr int kOmtLastCell = kOmtCells - 1;     // the end-marker cell
inline constexpr int kOmtLineTable = 11;               // line-drawing pieces
inline constexpr std::size_t kOmtCollect = 10;         // bytes of ESC [ kept

// Attribute cell byte: kNoAttr (the cell takes the attribute before it) or a
// set of the bits below.
inline constexpr std::uint8_t kAttrGraphics = 1;    // line-drawing character
inline constexpr std::uint8_t kAttrProtected = 2;
inline constexpr std::uint8_t kAttrDim = 4;
inline constexpr std::uint8_t kAttrReverse = 8;
inline constexpr std::uint8_t kAttrBlank = 16;      // shown as spaces
inline constexpr std::uint8_t kAttrCell = 32;       // the cell holds a field attribute
inline constexpr std::uint8_t kAttrBlink = 64;
inline constexpr std::uint8_t kAttrField = 0x5E;    // the field attribute proper
inline constexpr std::uint8_t kNoAttr = 0x80;
inline constexpr std::uint8_t kEndMarker = '}';

// OMT_TURBO bits the model honours.
inline constexpr int kTurboNoFullUpdate = 2;   // no full update after an attribute change
inline constexpr int kTurboSkipCells = 4;      // propagation skips single unattributed cells

// What the real terminal is told. Every call comes after the model changed,
// except the line moves, which come first so the renderer sees the shown
// planes before the model moves them.
class OmtSink {
 public:
  virtual ~OmtSink() = default;
  virtual void bell() {}
  // Draws one cell unless the terminal already shows it.
  virtual void draw_cell(int pos) { (void)pos; }
  // Brings the real screen up to date (a full comparison when one is marked).
  virtual void update() {}
  virtual void clear() {}
  virtual void scroll_up() {}
  virtual void delete_line(int row) { (void)row; }
  virtual void insert_line(int row) { (void)row; }
  virtual void erase_eol(int row, int col) { (void)row, (void)col; }
  virtual void status_changed() {}
  // 0 hidden, 1 normal, 2 very visible.
  virtual void cursor_shape(int shape) { (void)shape; }
  // 0 print the screen, 1 printer on, 2 printer off.
  virtual void printer(int op) { (void)op; }
  virtual void printer_byte(unsigned char b) { (void)b; }
  // Bytes the terminal answers, to be read as if typed.
  virtual void reply(std::span<const unsigned char> bytes) { (void)bytes; }
  virtual void unknown_escape(unsigned char b) { (void)b; }
  virtual void reconfigure() {}
  // A byte written straight to the terminal (the state after suspension).
  virtual void direct_byte(unsigned char b) { (void)b; }
};

// One saved screen (ESC $ 2 / ESC $ 3).
struct OmtSavedScreen {
  std::array<std::uint8_t, kOmtCells> chars{};
  std::array<std::uint8_t, kOmtCells> attrs{};
  int row = 0;
  int col = 0;
};

struct OmtScreen;
using OmtState = void (*)(OmtScreen& s, unsigned char b);

struct OmtScreen {
  OmtScreen();

  // Interprets bytes (bit 7 is cleared here); the state survives between
  // calls, so a sequence may arrive in any pieces.
  void feed(std::span<const unsigned char> bytes);
  void feed(std::string_view bytes);
  // The initial reset: every plane empty, then the ESC K clear.
  void reset();
  // True when no sequence is half read.
  bool idle() const;

  // Inherited attribute at a cell (masked 0x5E; 0 at the first cell).
  std::uint8_t inherited(int pos) const;
  // Settles the cursor after a move.
  void settle();
  // The first cell of a row takes the inherited attribute when it has none.
  void settle_row_start(int row);

  // Screen dump for tests: 24 lines of 80 characters ('.' for a cell never
  // written, the stored character otherwise), and 24 lines of attributes,
  // two hexadecimal digits per cell ("..": no attribute of its own).
  std::string dump_text() const;
  std::string dump_attrs() const;
  // One row of text with never-written cells as blanks, trailing blanks cut.
  std::string row_text(int row) const;
  // The lowest row whose text is not empty (row_text), -1 when every row is.
  int last_drawn_row() const;
  // Model consistency: the marker in place, cursor in range, no cell holds
  // an attribute byte the model never writes.
  bool consistent() const;

  // Cells that differ between two models (planes, cursor, status).
  bool same_model(const OmtScreen& other) const;

  // Planes. chars: 7-bit character, 0 never written.
  std::array<std::uint8_t, kOmtCells> chars{};
  std::array<std::uint8_t, kOmtCells> attrs{};
  std::array<std::uint8_t, kOmtCells> shown_chars{};
  std::array<std::uint8_t, kOmtCells> shown_attrs{};
  std::array<std::uint8_t, kOmtCells> saved_chars{};
  std::array<std::uint8_t, kOmtCells> saved_attrs{};
  int saved_row = 0;
  int saved_col = 0;
  int row = 0;
  int col = 0;
  std::array<std::uint8_t, kOmtCols> tabs{};
  std::array<char, kOmtCols> status{};
  bool status_shown = false;
  bool keyboard_lock = false;
  bool graphics = false;
  std::uint8_t attr_char = ' ';
  std::array<char, kOmtLineTable> line_table{'-', '|', '+', '+', '+', '+', '+', '+', '+', '+', '+'};
  bool full_update = false;

  // Interpreter state.
  OmtState state;
  int param_count = 0;     // bytes still to discard, or arguments collected
  bool esc_esc = false;
  std::array<unsigned char, kOmtCollect> collect{};
  std::size_t collect_len = 0;
  int pending_col = 0;     // ESC @: the column byte, before the row byte
  int status_pos = 0;
  std::unique_ptr<OmtSavedScreen> save_buffers;  // allocated on the first ESC $ 2

  // Settings the model follows (set by the configuration).
  bool active = false;       // rendering on a real terminal: translate SO text, reply
  int turbo = 6;
  bool status_allowed = false;
  bool status_below = false;  // a status line is kept below row 23
  std::array<std::uint8_t, 128> out_map{};  // national output map (status text)

  OmtSink* sink = nullptr;

  // Model operations used by the interpreter states (public for them).
  void put_char(unsigned char b);
  void control(unsigned char b);
  void write_attribute(unsigned char a);
  void tab();
  void scroll_up();
  void propagate(int pos);
  void clear_screen();
  void erase_eol();
  void erase_unprotected();
  void clear_to_end();
  void insert_line();
  void delete_line();
  void insert_char(unsigned char c);
  void delete_char();
  void transmit_row();
  void move_up(int n);
  void move_down(int n);
  void move_left(int n);
  void move_right(int n);
  void save_screen_command();
  void restore_screen_command();
  void cursor_shape();
  void restore_marker();
  void queue(std::span<const unsigned char> bytes);

 private:
  int region_rows() const;
  void shift_rows_down(int from_row, int to_row);
  void shift_rows_up(int from_row, int to_row);
  void blank_row(int r);
  void advance();
  static OmtSink null_sink_;

 public:
  OmtSink& out() const { return sink != nullptr ? *sink : null_sink_; }
};

// The normal state and the escape state (the other states are internal).
void omt_put_char(OmtScreen& s, unsigned char b);
void omt_esc_dispatch(OmtScreen& s, unsigned char b);
// Before initialisation and after suspension: the byte goes out unchanged.
void omt_state_output(OmtScreen& s, unsigned char b);

}  // namespace interp::term
