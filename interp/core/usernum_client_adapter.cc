// The interpreter's side of the user-number client: passes the process
// settings (oper number, -u pid, login name, trace file, the error report
// for a missing server) and calls the client of the data part.
#include <cstring>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/syserr.h"
#include "interp/core/usernum_client.h"
#include "interp/data/users_file.h"
#include "interp/data/usernum_client.h"
#include "interp/data/usertable.h"
#include "vurn/client/installation.h"

namespace interp::core {

namespace {

void report_no_server() {
  syserr_note(vurn::installation_report(vurn::kNoUserNumberServer, 0));
  syserr(kModeReport, err::kNoServer);
}

void fill_settings() {
  usernum_process_settings& s = usernum_process();
  s.oper = g_machine.oper;
  s.take_over_pid = g_settings.user_request_pid;
  s.login = g_proc.login_name.c_str();
  s.trace = g_settings.trace;
  s.report_no_server = &report_no_server;
}

}  // namespace

int usernum_get_user_number(int kind, int out[2]) {
  fill_settings();
  return ::get_user_number(kind, out);
}

int usernum_release_user(int user) {
  fill_settings();
  return ::request_release_user(user);
}

int usernum_assign_device(int device, int user) {
  fill_settings();
  return ::request_device_number(device, user);
}

int usernum_move_device(int from, int to) {
  fill_settings();
  return ::request_move_device(from, to);
}

int usernum_usertable_attach() { return ::usertable_attach(); }
void usernum_usertable_detach() { ::usertable_detach(); }
std::uint8_t* usernum_usertable_base() { return ::usertable_base(); }
int usernum_user_pid(int user) { return ::usertable_pid(user); }

void usernum_login_name(char* out, std::size_t size) {
  if (size == 0) return;
  const std::string name = ::get_login_name();
  std::strncpy(out, name.c_str(), size - 1);
  out[size - 1] = 0;
}

}  // namespace interp::core
