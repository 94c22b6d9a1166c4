// The control block of the word-processing machine (`wp_control`): 3327
// bytes in the IL program's partition, at the user-page offset in the low
// word of N24 (normally on a 256-byte boundary). The machine reads and
// writes the fields below; every other byte belongs to the IL program. The
// IL program fills the codes, the rulers and the stream pointers before it
// calls the machine, so every offset is frozen by the IL programs.
//
// Stream pointers are 16-bit offsets from the partition start, stored low
// byte first, each naming a byte of a 1024-byte block that starts on a
// 1024-byte boundary of the IL address space.
//
// OFFSET  SIZE  MEANING
//      6    15  receive area of transfer function -9 (shares 7..20)
//      7     2  line counter of the search walk (+1 a line stored, -1 back)
//      9     2  second line counter of the search walk
//     11     1  column of the search position
//     13     1  current ruler code: select code + 32 (177..181), or 240 + n
//               while an inline definition of ruler n is current
//     14     1  left margin column of the current line
//     15     1  right margin column
//     16     1  pending ruler code, taken over by the next line when not 0
//     17     1  pending left margin
//     19     1  ruler code recorded at the last ruler change
//     20     1  left margin recorded at the last ruler change
//     25     2  input pointer: the text after the cursor, read forwards
//     27     2  output pointer: the text before the cursor, written forwards
//     29     2  push-back block pointer (its home: the block's last byte)
//     31     2  input position saved while the push-back spill is read
//     33     2  clipboard and merge-data pointer (channel 4)
//     35     1  input channel: 0 end of document, 1 document, 3 push-back
//               spill, 4 clipboard, or the secondary channel (function 25)
//     36     1  single-step flag: the next read returns the next byte as is
//     37     2  count put out by function 3 (low byte), and 0
//     39     2  count pushed back by function 2 (low byte), and 0
//     41     1  output channel: 2 new document, 4 clipboard while copying
//     42     1  decimal-tab marker code of ruler lines (entry code 192)
//     43     1  right-tab marker code of ruler lines (entry code 193)
//     44     1  fill byte of ruler lines built by the machine
//     45     1  the code that stands for 154 where codes are classified
//     51     1  kind of the last tab stop looked up (192, 193 or a column)
//     57     1  merge state: 0/1 none, 131 data exhausted, = byte 58 while
//               a field is inserted, = byte 59 while one is skipped
//     58     1  insert-field code (also the field separator of merge data)
//     59     1  skip-field code
//     84   130  search text, ended by 0
//    214     1  underline active (print)
//    215     1  bold active (print)
//    256     2  work-area marker: 'W','W' (0), 'X','X' (1), 'W','V' (25)
//    258     1  work-area count
//    260   252  work-area characters
//    512     1  offset from byte 512 of the first byte after the rulers
//    513     6  offsets from byte 512 of the entries of rulers 1..6
//    519  2087  ruler entries of rulers 6, 5, 4, 3, 2, 1, in that order
//   2606     1  secondary input channel of function 25 (0 once it ended)
//   2607     1  XON/XOFF escaping on
//   2608     1  when 0, function 25 records its stop as the clipboard start
//   2609     2  blocks read from channel 1
//   2615     2  block counter of the clipboard
//   2617     2  256-byte sectors passed by the input pointer
//   2619     2  position at which the end code 131 was read
//   2621     2  clipboard start position
//   2623     1  state of function 25: 2 after its first call, 1 at the end
//   2634     1  raw transfer without escaping (1)
//   2653     1  ruler-pair toggle of function 0
//   2820     1  page-end state (print)
//   2840     1  the byte before was 159 (print)
//   2841     1  word-underline mode (print)
//   2842     1  tab seen in the line (print)
//   2843     1  pending blanks (print)
//   2845     2  print-line write position (print): a control block offset,
//               3072..3326 (any other value is taken as 3072)
//   2857     1  half-line shifts by separate up/down sequences (print)
//   3072   255  print-line buffer, through byte 3326
#pragma once

#include <cstdint>

namespace interp::wp {

// One field of the control block.
struct Field {
  std::uint16_t offset;
  std::uint16_t width;
};

inline constexpr int kControlBytes = 3327;  // through its last byte, 3326

namespace wpc {
// Line layout and search.
inline constexpr Field kReceiveArea{6, 15};
inline constexpr Field kSearchLines{7, 2};
inline constexpr Field kSearchLinesBack{9, 2};
inline constexpr Field kSearchColumn{11, 1};
inline constexpr Field kRulerCode{13, 1};
inline constexpr Field kLeftMargin{14, 1};
inline constexpr Field kRightMargin{15, 1};
inline constexpr Field kPendingRuler{16, 1};
inline constexpr Field kPendingMargin{17, 1};
inline constexpr Field kChangeRuler{19, 1};
inline constexpr Field kChangeMargin{20, 1};
// Streams.
inline constexpr Field kInputPtr{25, 2};
inline constexpr Field kOutputPtr{27, 2};
inline constexpr Field kPushBackPtr{29, 2};
inline constexpr Field kSavedInputPtr{31, 2};
inline constexpr Field kClipPtr{33, 2};
inline constexpr Field kInputChannel{35, 1};
inline constexpr Field kSingleStep{36, 1};
inline constexpr Field kPutCount{37, 2};
inline constexpr Field kPushCount{39, 2};
inline constexpr Field kOutputChannel{41, 1};
// Codes.
inline constexpr Field kDecimalTabCode{42, 1};
inline constexpr Field kRightTabCode{43, 1};
inline constexpr Field kRulerFill{44, 1};
inline constexpr Field kParagraphCode{45, 1};
inline constexpr Field kTabKind{51, 1};
inline constexpr Field kMergeState{57, 1};
inline constexpr Field kInsertFieldCode{58, 1};
inline constexpr Field kSkipFieldCode{59, 1};
inline constexpr Field kSearchText{84, 130};
inline constexpr Field kUnderlineActive{214, 1};
inline constexpr Field kBoldActive{215, 1};
// Work area.
inline constexpr Field kWorkMarker{256, 2};
inline constexpr Field kWorkCount{258, 1};
inline constexpr Field kWorkArea{260, 252};
// Rulers.
inline constexpr Field kRulerEnd{512, 1};
inline constexpr Field kRulerIndex{513, 6};
inline constexpr Field kRulerEntries{519, 2087};
// Merge, transfer and counters.
inline constexpr Field kMergeChannel{2606, 1};
inline constexpr Field kXonXoff{2607, 1};
inline constexpr Field kMergeKeepsClipStart{2608, 1};
inline constexpr Field kBlocksRead{2609, 2};
inline constexpr Field kClipBlocks{2615, 2};
inline constexpr Field kSectors{2617, 2};
inline constexpr Field kEndPosition{2619, 2};
inline constexpr Field kClipStart{2621, 2};
inline constexpr Field kMergeProgress{2623, 1};
inline constexpr Field kRawNoEscape{2634, 1};
inline constexpr Field kRulerToggle{2653, 1};
// Printing.
inline constexpr Field kPageEndState{2820, 1};
inline constexpr Field kAfter159{2840, 1};
inline constexpr Field kWordUnderline{2841, 1};
inline constexpr Field kTabSeen{2842, 1};
inline constexpr Field kPendingBlanks{2843, 1};
inline constexpr Field kPrintPos{2845, 2};
inline constexpr Field kShiftMode{2857, 1};
inline constexpr Field kPrintLine{3072, 255};
}  // namespace wpc

// Every field in offset order, for the checks below.
inline constexpr Field kControlFields[] = {
    wpc::kReceiveArea,   wpc::kSearchLines,      wpc::kSearchLinesBack, wpc::kSearchColumn,
    wpc::kRulerCode,     wpc::kLeftMargin,       wpc::kRightMargin,     wpc::kPendingRuler,
    wpc::kPendingMargin, wpc::kChangeRuler,      wpc::kChangeMargin,    wpc::kInputPtr,
    wpc::kOutputPtr,     wpc::kPushBackPtr,      wpc::kSavedInputPtr,   wpc::kClipPtr,
    wpc::kInputChannel,  wpc::kSingleStep,       wpc::kPutCount,        wpc::kPushCount,
    wpc::kOutputChannel, wpc::kDecimalTabCode,   wpc::kRightTabCode,    wpc::kRulerFill,
    wpc::kParagraphCode, wpc::kTabKind,          wpc::kMergeState,      wpc::kInsertFieldCode,
    wpc::kSkipFieldCode, wpc::kSearchText,       wpc::kUnderlineActive, wpc::kBoldActive,
    wpc::kWorkMarker,    wpc::kWorkCount,        wpc::kWorkArea,        wpc::kRulerEnd,
    wpc::kRulerIndex,    wpc::kRulerEntries,     wpc::kMergeChannel,    wpc::kXonXoff,
    wpc::kMergeKeepsClipStart, wpc::kBlocksRead, wpc::kClipBlocks,      wpc::kSectors,
    wpc::kEndPosition,   wpc::kClipStart,        wpc::kMergeProgress,   wpc::kRawNoEscape,
    wpc::kRulerToggle,   wpc::kPageEndState,     wpc::kAfter159,        wpc::kWordUnderline,
    wpc::kTabSeen,       wpc::kPendingBlanks,    wpc::kPrintPos,        wpc::kShiftMode,
    wpc::kPrintLine,
};

namespace detail {
// In offset order, each inside the block, none overlapping the next except
// the receive area of -9, which shares the bytes of the line-layout fields
// (a transfer and a layout never run on one block at once).
constexpr bool fields_in_order() {
  const Field* f = kControlFields;
  const int n = sizeof kControlFields / sizeof kControlFields[0];
  for (int i = 0; i < n; ++i) {
    if (f[i].width == 0 || f[i].offset + f[i].width > kControlBytes) return false;
    if (i + 1 == n) continue;
    if (f[i + 1].offset <= f[i].offset) return false;
    const bool shared = f[i].offset == wpc::kReceiveArea.offset && f[i].width == wpc::kReceiveArea.width;
    if (!shared && f[i].offset + f[i].width > f[i + 1].offset) return false;
  }
  return f[n - 1].offset + f[n - 1].width == kControlBytes;
}
}  // namespace detail
static_assert(detail::fields_in_order());

// The fields that hold stream positions and the areas that follow from the
// text: the work area ends where the rulers begin, the print line ends the
// block.
static_assert(wpc::kWorkArea.offset + wpc::kWorkArea.width == wpc::kRulerEnd.offset);
static_assert(wpc::kRulerIndex.offset + wpc::kRulerIndex.width == wpc::kRulerEntries.offset);
static_assert(wpc::kRulerEntries.offset + wpc::kRulerEntries.width == wpc::kMergeChannel.offset);
static_assert(wpc::kPrintLine.offset + wpc::kPrintLine.width - 1 == 3326);

// ---- stream geometry ----

inline constexpr int kBlockBytes = 1024;
inline constexpr int kSectorBytes = 256;
inline constexpr int kWorkChars = wpc::kWorkArea.width;  // 252

// ---- text codes of the document ----

namespace code {
inline constexpr std::uint8_t kInlineRulerLast = 22;  // 0..22 start an inline ruler definition
inline constexpr std::uint8_t kRulerLineEnd = 128;
inline constexpr std::uint8_t kEndOfDocument = 131;
inline constexpr std::uint8_t kBlankForBreak = 137;
inline constexpr std::uint8_t kSoftLineEnd = 138;
inline constexpr std::uint8_t kTab = 139;
inline constexpr std::uint8_t kHardReturn = 141;
inline constexpr std::uint8_t kIndentMark = 143;
inline constexpr std::uint8_t kRulerSelectFirst = 145;  // rulers 1..5
inline constexpr std::uint8_t kRulerSelectLast = 149;
inline constexpr std::uint8_t kParagraph = 154;
inline constexpr std::uint8_t kBlankForSearch = 158;
inline constexpr std::uint8_t kBlank = 160;
inline constexpr std::uint8_t kFiller = 255;
}  // namespace code

constexpr bool is_ruler_select(int c) { return c >= code::kRulerSelectFirst && c <= code::kRulerSelectLast; }

// The line-ending codes: 128, 129, 131, 138, 140, 141, 142, 144, 145..149.
constexpr bool is_line_end(int c) {
  switch (c) {
    case 128: case 129: case 131: case 138: case 140: case 141: case 142: case 144: return true;
    default: return is_ruler_select(c);
  }
}

// The control codes of function 4: the line ends, the tab and the indent mark.
constexpr bool is_control(int c) { return is_line_end(c) || c == code::kTab || c == code::kIndentMark; }

// A byte as codes are classified: the paragraph marker stands for the code
// the control block names in its place.
constexpr int classify(int c, int paragraph_code) { return c == code::kParagraph ? paragraph_code : c; }

}  // namespace interp::wp
