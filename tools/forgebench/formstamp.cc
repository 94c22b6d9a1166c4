// formstamp d:vvv:eee: mask -f source [-l language]: compiles a mask source
// into the mask's records of that language, replacing its old ones of the
// language; the records of other languages stay.
#include <cstdio>

#include "tio/mask_records.h"
#include "tools/forgebench/forge_run.h"
#include "tools/forgebench/mask_source.h"
#include "tools/forgebench/tools.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace forgebench {

int run_formstamp(int argc, char** argv) {
  Options options = argc >= 3 ? parse_options(argc, argv, 3) : Options{};
  if (argc < 3 || !options.source_given || !options.language_ok) {
    std::printf("usage : %s d:vvv:eee: mask names\n", argv[0]);
    return 1;
  }
  const Target target = split_target(argv[1]);
  const char* mask = argv[2];
  log_on();
  make_scratch("mask");
  open_target_file(target);
  int status = 0;
  const int language_byte = tio::kMaskLanguageBase + options.language;
  if (!set_key(mask)) {
    std::fprintf(stderr, "%s: Cant write record \"%s\"\n", argv[0], mask);
    finish(close_target_file(target, kWriteFailed));
  }
  if (const int deleted = delete_old_records(language_byte); deleted != 0)
    finish(close_target_file(target, deleted));
  const std::vector<std::uint8_t> source = read_option_source(options);
  (void)code_mask(source, options.language, [&](std::span<const std::uint8_t> record) {
    char copy[tio::kMaskRecordMax] = {};
    std::string trace;
    for (std::size_t i = 0; i < sizeof copy; ++i) {
      if (i < record.size()) copy[i] = static_cast<char>(record[i]);
      char value[8];
      std::snprintf(value, sizeof value, "%-3x", static_cast<unsigned>(static_cast<unsigned char>(copy[i])));
      trace += value;
    }
    scratch_write(trace + "\n");
    (void)set_key(mask);  // checked above; a read may have changed c_key
    c_rec = 0;
    if (c_wrkey(copy, kSlot, static_cast<int>(record.size()), 0) != 1) {
      std::fprintf(stderr, "%s: Cant write record \"%s\"\n", argv[0], mask);
      status = kWriteFailed;
      return false;
    }
    return true;
  });
  finish(close_target_file(target, status));
}

}  // namespace forgebench
