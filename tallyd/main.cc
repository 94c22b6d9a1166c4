// tallyd [-c] [-d] [-k] [-q] [-r] [-p minutes]: the user-number server.
// Exit codes: 0 normal end (stop request, -k sent, -r done), 1 not running
// (-k, -r), 2 usage, 3 fatal error, 4 killed by SIGTERM or SIGINT.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tallyd/log.h"
#include "tallyd/server.h"

namespace {

[[noreturn]] void usage() {
  std::fputs(
      "\nUsage: tallyd [-cdkqr?]\n"
      "  c  = restart tallyd\n"
      "  d  = turn debug on\n"
      "  k  = kill tallyd\n"
      "  px = change \"ping\" interval to x minutes\n"
      "  r  = remove all messages from message queue\n"
      "  ?  = this help\n",
      stdout);
  std::exit(2);
}

// The -p argument: minutes, 0 or more.
int ping_minutes(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > 0xffffff) usage();
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  tallyd::server_init();
  tallyd::ServerOptions options;
  opterr = 0;  // the usage text says it all
  for (int opt; (opt = ::getopt(argc, argv, "cdkqrvp:")) != -1;) {
    switch (opt) {
      case 'c':
        options.restart = true;
        break;
      case 'q':
        options.detached = true;
        break;
      case 'd':
        tallyd::set_debug(true);
        break;
      case 'k':
        return tallyd::kill_server();
      case 'r':
        return tallyd::clear_queue();
      case 'p':
        options.ping_minutes = ping_minutes(optarg);
        break;
      default:
        usage();
    }
  }
  if (optind < argc) usage();
  tallyd::server_start(options);
  tallyd::server_run();
}
