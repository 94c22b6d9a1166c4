// phrasepack d:vvv:eee source_file [-t]: compiles a message source into
// message records, one per key, each replacing the key's first record.
#include <cstdio>
#include <cstring>

#include "tools/forgebench/forge_run.h"
#include "tools/forgebench/message_source.h"
#include "tools/forgebench/tools.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace forgebench {
namespace {

// Rows of 16 bytes: eight as "%x ", a gap, eight as "%2x ", each byte as
// the signed value it is stored as.
void dump_record(const std::vector<std::uint8_t>& record) {
  for (std::size_t row = 0; row < record.size(); row += 16) {
    for (std::size_t i = row; i < row + 8 && i < record.size(); ++i)
      std::printf("%x ", static_cast<int>(static_cast<signed char>(record[i])));
    if (row + 8 < record.size()) {
      std::printf("   ");
      for (std::size_t i = row + 8; i < row + 16 && i < record.size(); ++i)
        std::printf("%2x ", static_cast<int>(static_cast<signed char>(record[i])));
    }
    std::printf("\n");
  }
}

[[noreturn]] void close_and_finish(int status) {
  (void)c_close(kSlot);  // the run ends either way
  (void)c_clvol();
  finish(status);
}

}  // namespace

int run_phrasepack(int argc, char** argv) {
  if (argc < 3) {
    std::printf("%s d:vvv:eee source_file\n", argv[0]);
    return 1;
  }
  const Target target = split_target(argv[1], true);
  const char* source_path = argv[2];
  (void)parse_options(argc, argv, 2);  // -l, -u and -t change nothing here
  const bool dump = argc > 3 && std::strcmp(argv[3], "-t") == 0;
  log_on();
  open_device_and_volume(target);
  if (c_opdata(kSlot, target.file.c_str()) != 1) {
    std::fprintf(stderr, "Cant open data file \"%s\"\n", target.file.c_str());
    (void)c_clvol();
    finish(5);
  }
  hold_target_file();
  std::vector<std::uint8_t> source;
  if (!read_source(source_path, source)) {
    std::fprintf(stderr, "Cant open source file \"%s\"\n", source_path);
    close_and_finish(6);
  }
  MessageReader reader(source);
  static char old_record[65536];
  for (;;) {
    MessageItem m = reader.next();
    switch (m.kind) {
      case MessageItem::Kind::kEnd: close_and_finish(0);
      case MessageItem::Kind::kTooLong:
        std::fprintf(stderr, "Message too long [%s]\n", m.head.c_str());
        close_and_finish(6);
      case MessageItem::Kind::kUnexpectedEof:
        std::fprintf(stderr, "Unexpected EOF line %d\n", m.lines);
        close_and_finish(6);
      case MessageItem::Kind::kMessage: break;
    }
    std::printf("\n%d:%s:%s <%s> %d bytes\n", target.device, target.volume.c_str(), target.file.c_str(),
                m.key.c_str(), static_cast<int>(m.record.size()));
    if (dump) dump_record(m.record);
    if (!set_key(m.key)) {
      std::fprintf(stderr, "Cant write record \"%s\"\n", m.key.c_str());
      close_and_finish(kWriteFailed);
    }
    c_rec = 0;
    if (c_rdkey(old_record, kSlot, 0) == 1 && c_delete(kSlot, 0) != 1) {
      std::fprintf(stderr, "Cant delete record \"%s\"\n", m.key.c_str());
      close_and_finish(9);
    }
    c_rec = 0;
    m.record.reserve(1);  // an empty record still has a buffer
    if (c_wrkey(reinterpret_cast<char*>(m.record.data()), kSlot, static_cast<int>(m.record.size()), 0) != 1) {
      std::fprintf(stderr, "Cant write record \"%s\"\n", m.key.c_str());
      close_and_finish(kWriteFailed);
    }
  }
}

}  // namespace forgebench
