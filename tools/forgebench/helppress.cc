// helppress d:vvv:eee: -f source: compiles a help source into help
// records, replacing every old record of each key it holds.
#include <cstdio>
#include <cstring>

#include "tio/mask_records.h"
#include "tools/forgebench/forge_run.h"
#include "tools/forgebench/help_source.h"
#include "tools/forgebench/tools.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace forgebench {

int run_helppress(int argc, char** argv) {
  Options options = argc >= 2 ? parse_options(argc, argv, 2) : Options{};
  if (argc < 2 || !options.source_given) {
    std::printf("usage : %s d:vvv:eee: Help File\n", argv[0]);
    return 1;
  }
  const Target target = split_target(argv[1]);
  log_on();
  make_scratch("hpres");
  open_target_file(target);
  int status = 0;
  const std::vector<std::uint8_t> source = read_option_source(options);
  HelpReader reader(source);
  for (HelpItem topic = reader.next(); topic.kind != HelpItem::Kind::kEnd; topic = reader.next()) {
    if (topic.kind == HelpItem::Kind::kEmptyKey) {
      std::fprintf(stderr, "%s: KEY is Null in file \"%s\".\n", argv[0], options.source_path.c_str());
      status = 7;
      break;
    }
    (void)set_key(topic.key);  // the reader keeps keys short enough
    if (const int deleted = delete_old_records(-1); deleted != 0) finish(close_target_file(target, deleted));
    for (std::string_view piece : help_records(topic.text)) {
      char record[tio::kHelpRecordMax];
      std::memcpy(record, piece.data(), piece.size());
      (void)set_key(topic.key);
      c_rec = 0;
      if (c_wrkey(record, kSlot, static_cast<int>(piece.size()), 0) != 1) {
        // The rest of this topic is left out; the next one is compiled.
        std::fprintf(stderr, "%s: Cant write record \"%s\"\n", argv[0], topic.key.c_str());
        status = kWriteFailed;
        break;
      }
    }
  }
  finish(close_target_file(target, status));
}

}  // namespace forgebench
