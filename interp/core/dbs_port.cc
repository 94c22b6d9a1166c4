/*
 * Forwards each call, arguments and result unchanged, to the matching function pointer of one
 * process-wide table. install_dbs_port has to run before the first of them.
 */
#include "interp/core/dbs_port.h"

namespace interp::core {
namespace {

// All pointers are null until the table is installed, and the forwarders do not test them.
DbsPort g_dbs{};

}  // namespace

// Copies the table, so the caller's need not outlive the call; a second call replaces it whole.
void install_dbs_port(const DbsPort& port) { g_dbs = port; }

int dbs_open_acr(int n, int acr_file, const std::uint8_t* name, std::uint8_t* (*today)()) {
  return g_dbs.open_acr(n, acr_file, name, today);
}
void dbs_close_file(int n) { g_dbs.close_file(n); }
bool dbs_is_managed(int n) { return g_dbs.is_managed(n); }
int dbs_read(int op, int n, std::uint32_t flags) { return g_dbs.read(op, n, flags); }
int dbs_write(int op, int n, std::uint32_t flags) { return g_dbs.write(op, n, flags); }
int dbs_delete(int n, std::uint32_t flags) { return g_dbs.delete_record(n, flags); }
int dbs_call(std::int64_t file, std::int64_t field, std::int64_t function, std::uint8_t* alpha,
             std::int64_t* number, int* kind) {
  return g_dbs.call(file, field, function, alpha, number, kind);
}
int dbs_status(int status, int print) { return g_dbs.status(status, print); }

}  // namespace interp::core
