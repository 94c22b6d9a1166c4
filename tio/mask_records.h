// Stored layouts of the screen-mask toolkit's three keyed files: masks,
// help texts and messages. The toolkit reads these records and the
// compilers of the multi-call tool write them, so both take the layouts
// from here. Every value below is frozen by records already stored.
#pragma once

#include <cstdint>

namespace tio {

// ---- Mask records ----------------------------------------------------------
//
// Keyed by the mask name; all records of a name are drawn in file order.
//
//   OFFSET  SIZE        MEANING
//   0       1           kMaskLanguageBase + language number; only records of
//                       the current language are drawn
//   1       length - 2  coded bytes (table below)
//   length-1 1          filler 0, never drawn
//
// Coded bytes:
//   0x8D        new line: row + 1, column 0
//   0x8E / 0x8F graphics on / off
//   0x01 n      n blanks
//   '!' a       attribute a: bit 1 begins a protected region at the cursor,
//               clear ends the open one there; the attribute cell is blank
//   other       graphics on: 0xC0 '-', 0xC1 '|', 0xC3-0xC8 '+', else '~';
//               graphics off: the byte without bit 7; 0 ends the record,
//               other control characters and 0x7F show as '~'
// A two-byte code whose first byte ends a record takes its second byte from
// the next drawn record.
inline constexpr std::uint8_t kMaskLanguageBase = 21;
inline constexpr std::uint8_t kMaskNewLine = 0x8D;
inline constexpr std::uint8_t kMaskGraphicsOn = 0x8E;
inline constexpr std::uint8_t kMaskGraphicsOff = 0x8F;
inline constexpr std::uint8_t kMaskBlanks = 0x01;
inline constexpr std::uint8_t kMaskAttribute = '!';
inline constexpr std::uint8_t kMaskBlank = 0xA0;           // a single blank, as compiled
inline constexpr std::uint8_t kAttrProtectBit = 0x02;      // in the attribute byte
inline constexpr int kMaskRecordMax = 255;                 // a full record
inline constexpr int kMaskCodedMax = kMaskRecordMax - 2;   // coded bytes of a full record

// Graphics codes and what they show.
inline constexpr std::uint8_t kGraphHorizontal = 0xC0;     // '-'
inline constexpr std::uint8_t kGraphVertical = 0xC1;       // '|'
inline constexpr std::uint8_t kGraphCornerFirst = 0xC3;    // 0xC3-0xC8: '+'
inline constexpr std::uint8_t kGraphCornerLast = 0xC8;

// Attribute codes of the mask source letters ('!' follows in the record).
inline constexpr std::uint8_t kAttrNormal = 0;             // N
inline constexpr std::uint8_t kAttrProtect = 130;          // P
inline constexpr std::uint8_t kAttrProtectReverse = 138;   // R
inline constexpr std::uint8_t kAttrProtectLow = 134;       // p
inline constexpr std::uint8_t kAttrProtectLowReverse = 142;  // r

// ---- Help records ----------------------------------------------------------
//
// Keyed by the help topic; the records of a topic, in file order, hold its
// text as plain characters, the record length giving the count.
inline constexpr int kHelpRecordMax = 255;

// ---- Message records -------------------------------------------------------
//
// Keyed by the message name; the first record of the name holds the text
// (the record length bounds it; a 0 byte may end it earlier). Prompt texts
// carry their answer letters after kPromptSeparator: "Continue^Yy^Nn".
inline constexpr char kPromptSeparator = '^';
inline constexpr int kMessageMax = 511;

// ---- Files -----------------------------------------------------------------
//
// A file is named "device:volume:file". The help and message files get "."
// and the language number behind the name ("/HELP.0"); the masks file not.
inline constexpr char kFileSpecSeparator = ':';
inline constexpr int kDefaultDevice = 0;
inline constexpr const char* kDefaultVolume = "/SYSVOL";
inline constexpr const char* kDefaultMaskFile = "/SCF";
inline constexpr const char* kDefaultHelpFile = "/HELP";
inline constexpr const char* kDefaultMessageFile = "/MESS";

// The installation's toolkit files on volume /TIO of device 0, which every
// program with screen dialogues starts with; each has a help file of its own
// beside them.
inline constexpr const char* kInstalledMaskFile = "0:/TIO:/MASKS";
inline constexpr const char* kInstalledMessageFile = "0:/TIO:/MESS";

// Record keys are at most this long (the keyed files' key length limit).
inline constexpr int kRecordKeyMax = 20;

}  // namespace tio
