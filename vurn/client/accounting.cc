/*
 * Counts calls and sums processor time per command number in one process-wide table and turns it
 * into a text report. Switching on zeroes the table; start and stop calls then bracket each
 * command, and acct_report ends the total in entry 0 before writing the file. Start times live in
 * the table, so a stop has to follow a start of the same command.
 */
#include "vurn/client/accounting.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "vurn/client/diag_notice.h"
#include "vurn/host/appendf.h"
#include "vurn/host/diag_file.h"

namespace vurn {
namespace {

// Processor seconds, as float like the report shows them.
struct AcctEntry {
  int calls = 0;
  float start = 0;
  // Also filled by acct_print_time while the call still runs; acct_stop then overwrites it.
  float last = 0;
  float total = 0;
};

// Commands below this number are interface commands and summed in the
// report; the ones from it on are listed apart ("Non-interface").
constexpr int kFirstNonInterface = static_cast<int>(Cmd::kInitpkt);

DiagnosticSwitch g_acct{.what = "the accounting report", .off = "accounting is off"};
std::array<AcctEntry, kCmdCount> g_table;

// std::clock counts processor time, so a command that waits adds almost nothing. POSIX fixes its
// tick at a millionth of a second.
float now_secs() { return static_cast<float>(std::clock()) / 1000000.0f; }

// The modulo keeps larger numbers inside the table: kCmdCount + 1 lands on entry 1.
AcctEntry& entry(Cmd cmd) { return g_table[static_cast<std::size_t>(cmd) % kCmdCount]; }

std::string default_file(int user) {
  std::string name;
  appendf(name, "/tmp/acct%d", user);
  return name;
}

void dashes(std::string& out) { out.append(77, '-').push_back('\n'); }

}  // namespace

bool acct_on() { return g_acct.on; }
const std::string& acct_file() { return g_acct.file; }

void acct_enable(int user) {
  const char* name = std::getenv("ACCTLOG");
  g_acct.file = name != nullptr && *name != '\0' ? std::string(name) : default_file(user);
  // Enabling again while accounting is on changes the file but keeps the counts.
  if (!g_acct.on) acct_init();
  g_acct.on = true;
  g_acct.check();
}

void acct_move_to_user(int user) {
  if (!g_acct.on) return;
  g_acct.file = default_file(user);
  // The new file is not tried here; a refusal shows up when acct_report writes it.
  acct_init();
}

void acct_reset() {
  g_acct.on = false;
  g_acct.said = false;
  g_acct.file.clear();
  g_table.fill(AcctEntry{});
}

void acct_init() {
  g_table.fill(AcctEntry{});
  g_table[0].start = now_secs();
}

void acct_start(Cmd cmd) {
  AcctEntry& e = entry(cmd);
  e.last = 0;
  e.calls += 1;
  e.start = now_secs();
}

void acct_stop(Cmd cmd) {
  AcctEntry& e = entry(cmd);
  e.last = now_secs() - e.start;
  e.total += e.last;
  // With start at 0, a second stop without a new start would add the whole clock reading to the
  // total.
  e.start = 0;
}

void acct_print_time(Cmd cmd, std::string& out) {
  AcctEntry& e = entry(cmd);
  e.last = now_secs() - e.start;
  appendf(out, "time = %6.2f secs ", static_cast<double>(e.last));
}

std::string acct_report_text() {
  std::string out;
  appendf(out, "%-20s%-10s%-10s%-10s\n", "Function Name", "#Calls", "Tot Time", "Avg/Call");
  float sum = 0;
  for (int cmd = 1; cmd < kFirstNonInterface; ++cmd) {
    const AcctEntry& e = g_table[static_cast<std::size_t>(cmd)];
    // Skipping unused commands also keeps the average from dividing by zero.
    if (e.calls == 0) continue;
    appendf(out, "cif_%-14s  %4d     %6.2f    %6.4f\n", cmd_name(static_cast<Cmd>(cmd)).data(),
            e.calls, static_cast<double>(e.total), static_cast<double>(e.total / static_cast<float>(e.calls)));
    sum += e.total;
  }
  dashes(out);
  out += "Non-interface Accounting\n";
  dashes(out);
  for (int cmd = kFirstNonInterface; cmd < kCmdCount; ++cmd) {
    const AcctEntry& e = g_table[static_cast<std::size_t>(cmd)];
    if (e.calls == 0) continue;
    appendf(out, "%-20s  %4d     %6.2f    %6.4f\n", cmd_name(static_cast<Cmd>(cmd)).data(),
            e.calls, static_cast<double>(e.total), static_cast<double>(e.total / static_cast<float>(e.calls)));
  }
  dashes(out);
  appendf(out, "%-20s%4s     %6.2f    %6s\n", "libvurn tot", " N/A", static_cast<double>(sum), " N/A");
  appendf(out, "%-20s%4s     %6.2f    %6s\n", "TOT ACCT", " N/A", static_cast<double>(g_table[0].total),
          " N/A");
  return out;
}

void acct_report() {
  // Must come before the text is built, which reads the total of entry 0 and not its running time.
  acct_stop(Cmd::kTotAcct);
  // A file refused switches accounting off, said once.
  if (!diag_rewrite(g_acct.file, acct_report_text())) g_acct.refused(errno);
}

}  // namespace vurn
