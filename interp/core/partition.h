// The user page: the 4096-byte partition of one IL machine. Byte offsets in it
// are the system-variable numbers of the language, so every field sits at a
// fixed byte; the IL monitor, the user-page copy message and SAVE/RESTORE read
// it as raw bytes. Memory extension segments may grow the block behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace interp::core {

inline constexpr int kPageBytes = 256;
inline constexpr int kUserPageBytes = 4096;
inline constexpr int kOpenFiles = 32;
inline constexpr int kFileEntryBytes = 16;

// Layout. Pointer slots hold a 16-bit little-endian byte offset from the
// partition start (low byte: offset in page, high byte: page number).
// Numeric registers are 64-bit signed in host (little-endian) order.
// Alpha registers hold high-bit strings.
struct user_page {
  std::uint8_t ptr_r[4];            //   0: IR, IRP2, RP, RP2
  std::uint8_t ptr_z[4];            //   4: IZ, IZP2, ZP, ZP2
  std::uint8_t ptr_x[4];            //   8: IX, IXP2, XP, XP2
  std::uint8_t ptr_y[4];            //  12: IY, IYP2, YP, YP2
  std::uint8_t ptr_w[4];            //  16: IW, IWP2, WP, WP2
  std::uint8_t lib;                 //  20: LIB of the current program
  std::uint8_t prog;                //  21: PROG of the current program
  std::uint8_t unused_22[2];        //  22
  std::uint8_t alpha_slot[22];      //  24: offsets of DATE, KEY, A .. C2 (u16 each)
  std::uint8_t privg;               //  46: bit 0 stores may cross into the file table,
                                    //      bit 1 no range check of numeric stores
  std::uint8_t unused_47;           //  47
  std::uint8_t char_col;            //  48: CHAR, cursor column in the current field
  std::uint8_t length;              //  49: LENGTH of the last string stored
  std::uint8_t status;              //  50: STATUS
  std::uint8_t esc;                 //  51: ESC mode (4: WHEN ESCAPE armed)
  std::uint8_t can;                 //  52: CAN mode (4: WHEN CANCEL armed)
  std::uint8_t lock;                //  53: LOCK setting of the data statements
  std::uint8_t relterm;             //  54: used by RELEASE TERMINAL
  std::uint8_t user;                //  55: USER, low byte
  std::uint8_t unused_56[12];       //  56
  std::uint8_t ptr_s[4];            //  68: ISP, ISP2, SP, SP2
  std::uint8_t itype;               //  72: ITYPE
  std::uint8_t term;                //  73: TERM, terminal model code
  std::uint8_t orig;                //  74: ORIG, low byte
  std::uint8_t oper;                //  75: OPER, low byte
  std::uint8_t lang;                //  76: LANG
  std::uint8_t prtnum;              //  77: PRTNUM, default printer
  std::uint8_t decimal_char;        //  78: decimal character | 0x80
  std::uint8_t thousands_char;      //  79: thousands character | 0x80
  std::uint8_t unused_80[3];        //  80
  std::uint8_t save_restore;        //  83: used by SAVE and RESTORE
  std::uint8_t unused_84[5];        //  84
  std::uint8_t tfa;                 //  89: TFA, current text file area (255 none)
  std::uint8_t vol;                 //  90: VOL, current volume
  std::uint8_t pvol;                //  91: PVOL, volume of the current program
  std::uint8_t flag[10];            //  92: F, F1-F9
  std::uint8_t seg;                 // 102: SEG of the current program
  std::uint8_t reqvol;              // 103: REQVOL (IL monitor)
  std::uint8_t sort_state;          // 104: used by the sort routines
  std::uint8_t unused_105[3];       // 105
  std::uint8_t kbc;                 // 108: KBC
  std::uint8_t unused_109[2];       // 109
  std::uint8_t derr;                // 111: DERR, error byte of system routines
  std::uint8_t no_range_check;      // 112: 1 after a push of USER, ORIG or OPER
  std::uint8_t unused_113;          // 113
  std::uint8_t ptr_t[4];            // 114: ITP, ITP2, TP, TP2
  std::uint8_t ptr_u[4];            // 118: IUP, IUP2, UP, UP2
  std::uint8_t ptr_v[4];            // 122: IVP, IVP2, VP, VP2
  std::uint8_t unused_126[26];      // 126
  std::uint8_t machtype;            // 152: MACHTYPE (11)
  std::uint8_t unused_153[11];      // 153
  std::uint8_t sysrel;              // 164: SYSREL (3)
  std::uint8_t sysrev;              // 165: SYSREV (2)
  std::uint8_t sysvar_free[90];     // 166: not used by the core
  std::int64_t n[26];               // 256: N0-N25
  std::int64_t rec;                 // 464: REC
  std::uint8_t unused_472[24];      // 472
  std::int64_t rem;                 // 496: REM
  std::uint8_t saks_504[8];         // 504: bytes 510-511 kept by the SAKS code
  std::uint8_t unused_512[234];     // 512
  std::uint8_t date[18];            // 746: DATE
  std::uint8_t key[20];             // 764: KEY
  std::uint8_t a[40];               // 784: A
  std::uint8_t a1[20];              // 824: A1
  std::uint8_t a2[20];              // 844: A2
  std::uint8_t b[40];               // 864: B
  std::uint8_t b1[20];              // 904: B1
  std::uint8_t b2[20];              // 924: B2
  std::uint8_t c[40];               // 944: C
  std::uint8_t c1[20];              // 984: C1
  std::uint8_t c2[20];              // 1004: C2
  std::uint8_t buf_r[256];          // 1024: R (page 4)
  std::uint8_t buf_z[256];          // 1280: Z (page 5)
  std::uint8_t buf_x[256];          // 1536: X (page 6)
  std::uint8_t buf_y[256];          // 1792: Y (page 7)
  std::uint8_t buf_w[256];          // 2048: W (page 8)
  std::uint8_t files[kOpenFiles][kFileEntryBytes];  // 2304: open-file table
  std::uint8_t buf_s[256];          // 2816: S (page 11)
  std::uint8_t buf_t[256];          // 3072: T (page 12)
  std::uint8_t buf_u[256];          // 3328: U (page 13)
  std::uint8_t buf_v[256];          // 3584: V (page 14)
  std::uint8_t d[40];               // 3840: D
  std::uint8_t d1[20];              // 3880: D1
  std::uint8_t d2[20];              // 3900: D2
  std::uint8_t e[40];               // 3920: E
  std::uint8_t e1[20];              // 3960: E1
  std::uint8_t e2[20];              // 3980: E2
  std::uint8_t saks_4000[96];       // 4000: read by the SAKS key-file code
};

static_assert(sizeof(user_page) == kUserPageBytes);
static_assert(offsetof(user_page, lib) == 20 && offsetof(user_page, prog) == 21);
static_assert(offsetof(user_page, alpha_slot) == 24);
static_assert(offsetof(user_page, privg) == 46 && offsetof(user_page, char_col) == 48);
static_assert(offsetof(user_page, length) == 49 && offsetof(user_page, status) == 50);
static_assert(offsetof(user_page, esc) == 51 && offsetof(user_page, can) == 52);
static_assert(offsetof(user_page, lock) == 53 && offsetof(user_page, user) == 55);
static_assert(offsetof(user_page, ptr_s) == 68 && offsetof(user_page, itype) == 72);
static_assert(offsetof(user_page, term) == 73 && offsetof(user_page, orig) == 74);
static_assert(offsetof(user_page, oper) == 75 && offsetof(user_page, lang) == 76);
static_assert(offsetof(user_page, prtnum) == 77 && offsetof(user_page, decimal_char) == 78);
static_assert(offsetof(user_page, thousands_char) == 79);
static_assert(offsetof(user_page, save_restore) == 83 && offsetof(user_page, tfa) == 89);
static_assert(offsetof(user_page, vol) == 90 && offsetof(user_page, pvol) == 91);
static_assert(offsetof(user_page, flag) == 92 && offsetof(user_page, seg) == 102);
static_assert(offsetof(user_page, reqvol) == 103 && offsetof(user_page, sort_state) == 104);
static_assert(offsetof(user_page, kbc) == 108 && offsetof(user_page, derr) == 111);
static_assert(offsetof(user_page, no_range_check) == 112);
static_assert(offsetof(user_page, ptr_t) == 114 && offsetof(user_page, ptr_u) == 118);
static_assert(offsetof(user_page, ptr_v) == 122);
static_assert(offsetof(user_page, machtype) == 152 && offsetof(user_page, sysrel) == 164);
static_assert(offsetof(user_page, sysrev) == 165 && offsetof(user_page, n) == 256);
static_assert(offsetof(user_page, rec) == 464 && offsetof(user_page, rem) == 496);
static_assert(offsetof(user_page, date) == 746 && offsetof(user_page, key) == 764);
static_assert(offsetof(user_page, a) == 784 && offsetof(user_page, a1) == 824);
static_assert(offsetof(user_page, a2) == 844 && offsetof(user_page, b) == 864);
static_assert(offsetof(user_page, b1) == 904 && offsetof(user_page, b2) == 924);
static_assert(offsetof(user_page, c) == 944 && offsetof(user_page, c1) == 984);
static_assert(offsetof(user_page, c2) == 1004 && offsetof(user_page, buf_r) == 1024);
static_assert(offsetof(user_page, buf_z) == 1280 && offsetof(user_page, buf_x) == 1536);
static_assert(offsetof(user_page, buf_y) == 1792 && offsetof(user_page, buf_w) == 2048);
static_assert(offsetof(user_page, files) == 2304 && offsetof(user_page, buf_s) == 2816);
static_assert(offsetof(user_page, buf_t) == 3072 && offsetof(user_page, buf_u) == 3328);
static_assert(offsetof(user_page, buf_v) == 3584 && offsetof(user_page, d) == 3840);
static_assert(offsetof(user_page, d1) == 3880 && offsetof(user_page, d2) == 3900);
static_assert(offsetof(user_page, e) == 3920 && offsetof(user_page, e1) == 3960);
static_assert(offsetof(user_page, e2) == 3980 && offsetof(user_page, saks_4000) == 4000);

// Byte numbers of the system variables that code names by number.
namespace sv {
inline constexpr int kLib = 20, kProg = 21, kPrivg = 46, kChar = 48, kLength = 49;
inline constexpr int kStatus = 50, kEsc = 51, kCan = 52, kLock = 53, kUser = 55;
inline constexpr int kTerm = 73, kOrig = 74, kOper = 75, kLang = 76, kPrtnum = 77;
inline constexpr int kTfa = 89, kVol = 90, kPvol = 91, kF0 = 92, kSeg = 102;
inline constexpr int kKbc = 108, kDerr = 111, kNoRangeCheck = 112;
inline constexpr int kMachtype = 152, kSysrel = 164, kSysrev = 165;
inline constexpr int kN0 = 256, kRec = 464, kRem = 496, kFileTable = 2304;
}  // namespace sv

// The nine buffers: page, initial slot, current slot (= register code).
enum class Buffer : std::uint8_t { kR, kZ, kX, kY, kW, kS, kT, kU, kV };
inline constexpr int kBuffers = 9;

struct BufferInfo {
  char letter;
  std::uint8_t page;
  std::uint8_t init_slot;
  std::uint8_t cur_slot;  // also the register code and the address mode
};

inline constexpr BufferInfo kBufferInfo[kBuffers] = {
    {'R', 4, 0, 2},     {'Z', 5, 4, 6},     {'X', 6, 8, 10},
    {'Y', 7, 12, 14},   {'W', 8, 16, 18},   {'S', 11, 68, 70},
    {'T', 12, 114, 116}, {'U', 13, 118, 120}, {'V', 14, 122, 124},
};

// The alpha registers: offset, size, address mode.
struct AlphaInfo {
  const char* name;
  std::uint16_t offset;
  std::uint8_t size;
  std::uint8_t mode;
};

inline constexpr int kAlphas = 17;
inline constexpr AlphaInfo kAlphaInfo[kAlphas] = {
    {"DATE", 746, 18, 24}, {"KEY", 764, 20, 26}, {"A", 784, 40, 28},
    {"A1", 824, 20, 30},   {"A2", 844, 20, 32},  {"B", 864, 40, 34},
    {"B1", 904, 20, 36},   {"B2", 924, 20, 38},  {"C", 944, 40, 40},
    {"C1", 984, 20, 42},   {"C2", 1004, 20, 44}, {"D", 3840, 40, 29},
    {"D1", 3880, 20, 31},  {"D2", 3900, 20, 33}, {"E", 3920, 40, 35},
    {"E1", 3960, 20, 37},  {"E2", 3980, 20, 39},
};

// Address mode of the work buffer and of an inline literal.
inline constexpr int kModeWork = 46;
inline constexpr int kModeLiteral = 22;

}  // namespace interp::core
