/*
 * Writes a conversion's messages to the report and, with soft copy on, to the screen, and holds a
 * channel open and protected until it is closed or its object goes. A library call that fails
 * becomes a Step carrying the call's code and c_status, which Conversion::failed can turn into a
 * report line.
 */
#include "tapeload/conversion/conversion.h"

#include <cstdio>

#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace tapeload {

void Conversion::progress(int row, const char* key, std::initializer_list<TextArg> args) {
  if (options.soft_copy) ui.show_progress(row, ui.text(key, args));
}

void Conversion::report_line(const std::string& line, bool show) {
  report.write(line);
  if (show && options.soft_copy) {
    // The report gets the line as it is; the screen gets it without trailing newlines.
    std::string shown = line;
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    ui.show_report_line(shown);
  }
}

void Conversion::not_transferred(int device, const std::string& volume, const std::string& name, const char* key) {
  char id[64];
  std::snprintf(id, sizeof id, "%d:%s:%s", device, volume.c_str(), name.c_str());
  report_line(" " + std::string(id) + " " + ui.text(key) + "\n");
}

void Conversion::failed(int device, const std::string& volume, const std::string& name, const Step& step) {
  errors = true;
  // A corrupt step is reported without a function name or status.
  if (step.kind == Step::Kind::kCorrupt) {
    report_line(ui.text("TransferError2", {TextArg::number(device), TextArg::text(volume), TextArg::text(name)}) +
                "\n");
    return;
  }
  const std::string function(function_name(kErrorNumberBase + step.code));
  report_line(ui.text("TransferError1", {TextArg::number(device), TextArg::text(volume), TextArg::text(name),
                                         TextArg::text(function), TextArg::number(step.status)}) +
              "\n");
}

Step Step::failed(LibCall call) { return {Kind::kFailed, legacy_code(call), c_status}; }

namespace {

constexpr int kOneReference = -1;

}  // namespace

// Undoes whatever close() has not, protection first; a lockref_ of -1 means there is none to
// release.
ProtectedChannel::~ProtectedChannel() {
  if (lockref_ >= 0) (void)cif_unprot(kOneReference, lockref_);
  if (open_) (void)cif_close(chan_);
}

Step ProtectedChannel::opened(int result, LibCall call) {
  if (result != 1) return Step::failed(call);
  // Set before protecting, so that the destructor still closes the channel when cif_protfile
  // fails.
  open_ = true;
  if (cif_protfile(chan_) != 1) return Step::failed(LibCall::kProtfile);
  lockref_ = c_lockref;
  return Step::ok();
}

Step ProtectedChannel::hold_until_closed() {
  constexpr int kWriteBackFormatted = 2;
  return check(cif_holdfile(chan_, kWriteBackFormatted), LibCall::kProtfile);
}

Step ProtectedChannel::close() {
  const int lockref = lockref_;
  // Cleared before the call: if cif_unprot fails, the destructor does not release the reference
  // again, but still closes the channel.
  lockref_ = -1;
  if (lockref >= 0 && cif_unprot(kOneReference, lockref) != 1) return Step::failed(LibCall::kUnprot);
  open_ = false;
  return check(cif_close(chan_), LibCall::kClose);
}

}  // namespace tapeload
