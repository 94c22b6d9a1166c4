/*
 * Loads the catalogue of the first cartridge into an Archive and later adds the entries found on
 * its device and volume tracks. Both steps work on a local list and swap it in at the end, so an
 * exception on the way leaves the archive as it was. Expansion seeks through the Tape, whose
 * cartridge and header the first step has set.
 */
#include "tapeload/tape/archive.h"

#include "tapeload/screens/levels.h"

namespace tapeload {

bool arc_read_header(Tape& tape, Archive& archive) {
  if (!archive.list.empty()) return true;
  tape.ui->status("InsertMedia");
  tape.ui->wait_key();
  tape_open(tape);
  tape_rewind(tape);
  tape.ui->status("ReadingArchHdr");
  tape.ui->settle();
  tape_read_block(tape);
  const ArchiveHeader header = decode_header(tape_block(tape));
  if (!header.has_mark) {
    (void)tape.ui->error("NotArchiveTape", "NotArchiveTapeHelp", TextArg(), 0, kOneKey);
    return false;
  }
  if (header.cartridge != 1) {
    (void)tape.ui->error("NotFirstTape", "NotFirstTapeHlp", TextArg::number(header.cartridge), 0, kOneKey);
    tape_close(tape);
    return false;
  }
  // tape_seek_track compares this cartridge number and computes block positions from header.tpt.
  tape.cartridge = 1;
  tape.header = header;
  CatList list;
  CatalogueFault fault = cat_build(tape_block(tape), list);
  // Every track formula divides by tpt - 1.
  if (header.tpt < kTracksPerCartridgeMin) fault = CatalogueFault::kBadLabel;
  if (fault != CatalogueFault::kNone) {
    (void)tape.ui->error(fault == CatalogueFault::kNoTracks ? "NoTracks" : "BadLabel", "FatalErrorHelp", TextArg(), 0,
                         kFatal);
    throw LevelJump{Level::kTop};
  }
  archive.list.swap(list);
  archive.expanded = false;
  return true;
}

void cat_expand_list(Tape& tape, Archive& archive) {
  if (archive.expanded) return;
  tape.ui->status("ExpandingList");
  // Expanded on a copy: a fatal read on the way leaves the list unexpanded.
  CatList work = cat_copy_list(archive.list);
  (void)cat_expand(work, [&](int track) -> const std::uint8_t* {
    // The block stays valid only until the next read; cat_expand decodes it before asking for
    // another.
    tape_seek_track(tape, track);
    return tape_block(tape).data();
  });
  archive.list.swap(work);
  archive.expanded = true;
}

void arc_forget(Archive& archive) {
  cat_free(archive.list);
  cat_free(archive.saved);
  archive.expanded = false;
}

}  // namespace tapeload
