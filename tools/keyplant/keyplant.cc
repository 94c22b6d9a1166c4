#include "tools/keyplant/keyplant.h"

#include <array>
#include <cstdint>
#include <span>

#include "tools/keyplant/t630_line.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/key_records.h"
#include "vurn/format/pfk_codec.h"
#include "vurn/host/sys_proc.h"
#include "vurn/l_vurnif.h"

namespace keyplant {

namespace {

constexpr int kScfSlot = 1;
constexpr char kScfName[] = "/SCF";
constexpr long kSettleHundredths = 20;

// n hundredths of a second: whole seconds, (n + 50) / 100 of them, when
// that is at least one; a shorter wait sleeps for its hundredths.
void wait_hundredths(long n) {
  const long seconds = (n + 50) / 100;
  vurn::sys_pause_us(seconds >= 1 ? seconds * 1'000'000 : n * 10'000);
}

// The logon, given up again however the run ends.
class Logon {
 public:
  explicit Logon(int user) : on_(cif_init(user) == 1) {}
  ~Logon() {
    if (on_) (void)cif_finish();  // always succeeds
  }
  Logon(const Logon&) = delete;
  Logon& operator=(const Logon&) = delete;
  bool on() const { return on_; }

 private:
  bool on_;
};

// Clears the record's group: blank labels, then empty definitions.
int clear_group(T630Line& line, std::uint8_t group) {
  std::array<std::uint8_t, vurn::kPfkRecordMax> record;
  for (const std::uint8_t type : {vurn::kPfkLabels, vurn::kPfkDefinitions}) {
    const std::size_t n = vurn::pfk_clear_record(type, group, record);
    if (const int status = line.send_record(std::span(record).first(n)); status != 0) return status;
  }
  return 0;
}

// Steps 3 to 5 between the identification and ESC ): the logon, "/SCF",
// and each 'x' or 'y' record of the key sent.
int load(const Options& options, T630Line& line) {
  c_strmode = 1;
  const Logon logon(options.user);
  if (!logon.on()) return kNoFile;
  int volume = c_vol;
  if (!options.volume.empty()) {
    if (cif_opvol(options.device, options.volume.c_str()) != 1) return kNoFile;
    volume = c_vol;
  }
  if (cif_opdata(kScfSlot, volume, kScfName) != 1) return kNoFile;
  vurn::KeyRecords records(kScfSlot, options.key.c_str());
  std::span<const std::uint8_t> record;
  bool cleared = !options.clear;
  bool sent = false;
  int status = kLoaded;
  while (status == kLoaded && records.next(&record)) {
    if (!vurn::pfk_record(record)) continue;
    if (!cleared) {
      cleared = true;
      status = clear_group(line, record.size() > 1 ? record[1] : 0);
      if (status != kLoaded) break;
    }
    status = line.send_record(record);
    sent = true;
  }
  (void)cif_close(kScfSlot);  // the logoff closes it as well
  if (status != kLoaded) return status;
  return sent ? kLoaded : kNoRecord;
}

}  // namespace

int run(const Options& options) {
  T630Line line(0, 1);
  // A terminal that takes nothing is not asked anything further.
  if (!line.write("\x1b(")) return kNotIdentified;
  wait_hundredths(kSettleHundredths);
  line.discard_input();
  // A terminal that does not identify itself is not written to again.
  if (!line.identify()) return kNotIdentified;
  const int status = load(options, line);
  (void)line.write("\x1b)");  // the terminal is left usable when it takes it
  return status;
}

}  // namespace keyplant
