// Command stubs and client wrappers of the record, sector and track commands.
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/keyed/record_cmd.h"
#include "vurn/keyed/sector_cmd.h"
#include "vurn/client/stub_pattern.h"

using vurn::new_packet;
using vurn::run_stub;
using vurn::set_record_flags;

namespace {

// Frozen: the options the write stubs of sectors and tracks pass.
constexpr int kWriteUnlock = 16;
// Differs from kWriteUnlock in bit 0 only; cif_wrtrack picks between the two.
constexpr int kWriteKeepLock = 17;

// Shared body of the record reads. The packet carries the caller's key and buffer pointers, so
// both must stay valid until run_stub returns.
int read_stub(Cmd cmd, int flags, int chan, int rec, const char* key, char* buffer,
              vurn::EngineFn engine) {
  vurn_packet pk = new_packet(cmd);
  // Reads take both flag bits: 0xC0, for example, puts 1 in pk_opt for NOWAIT and 1 in pk_arg for
  // LOCK.
  set_record_flags(pk, flags, true);
  pk.pk_chan = chan;
  pk.pk_recno = rec;
  pk.pk_name = key;
  pk.pk_buffer = buffer;
  return run_stub(pk, engine);
}

int write_stub(Cmd cmd, int flags, int chan, int rec, const char* key, int length, char* buffer,
               vurn::EngineFn engine) {
  vurn_packet pk = new_packet(cmd);
  set_record_flags(pk, flags, false);
  // In a write pk_arg is the record length, while in a read it is the LOCK flag. Setting it after
  // set_record_flags makes sure the length is what the engine gets.
  pk.pk_arg = length;
  pk.pk_chan = chan;
  pk.pk_recno = rec;
  pk.pk_name = key;
  pk.pk_buffer = buffer;
  return run_stub(pk, engine);
}

// Shared body of the sector commands. The track keeps its full width in pk_arg, but sector and
// count are cut to 16 bits, so a count of 65536 would arrive as 0.
int sector_stub(Cmd cmd, int option, int chan, int track, int sector, int count, char* buffer,
                vurn::EngineFn engine) {
  vurn_packet pk = new_packet(cmd);
  pk.pk_opt = option;
  pk.pk_arg = track;
  pk.pk_chan = chan;
  pk.pk_buffer = buffer;
  // The number of sectors travels in pk_length, not here, although the parameter is called count.
  pk.pk_count = 0;
  pk.pk_sector = static_cast<std::uint16_t>(sector);
  pk.pk_length = static_cast<std::uint16_t>(count);
  return run_stub(pk, engine);
}

// Like sector_stub, but a whole track needs no sector or count, so those fields stay as new_packet
// leaves them.
int track_stub(Cmd cmd, int option, int chan, int track, char* buffer, vurn::EngineFn engine) {
  vurn_packet pk = new_packet(cmd);
  pk.pk_opt = option;
  pk.pk_arg = track;
  pk.pk_chan = chan;
  pk.pk_buffer = buffer;
  return run_stub(pk, engine);
}

}  // namespace

int cif_rdrec(int flags, int chan, int rec, char* buffer) noexcept {
  return read_stub(Cmd::kRdrec, flags, chan, rec, nullptr, buffer, vurn::recmng_rdrec);
}

int cif_rdkey(int flags, int chan, int rec, const char* key, char* buffer) noexcept {
  return read_stub(Cmd::kRdkey, flags, chan, rec, key, buffer, vurn::recmng_rdkey);
}

int cif_rdkeytfadir(int chan, int rec, const char* key, char* buffer) noexcept {
  // The flags are fixed at 0, so this read asks for neither NOWAIT nor LOCK.
  return read_stub(Cmd::kRdkeytfadir, 0, chan, rec, key, buffer, vurn::recmng_rdkeytfadir);
}

int cif_wrrec(int flags, int chan, int rec, const char* key, int length, char* buffer) noexcept {
  return write_stub(Cmd::kWrrec, flags, chan, rec, key, length, buffer, vurn::recmng_wrrec);
}

int cif_wrkey(int flags, int chan, int rec, const char* key, int length, char* buffer) noexcept {
  return write_stub(Cmd::kWrkey, flags, chan, rec, key, length, buffer, vurn::recmng_wrkey);
}

// Only the buffer is passed; the request names no channel, record or length.
int cif_wrback(char* buffer) noexcept {
  vurn_packet pk = new_packet(Cmd::kWrback);
  pk.pk_buffer = buffer;
  return run_stub(pk, vurn::recmng_wrback);
}

int cif_delete(int flags, int chan, int rec) noexcept {
  vurn_packet pk = new_packet(Cmd::kDelete);
  // Passed as for a write: bit 7 is the lock bit and goes to pk_opt, and there is no LOCK bit for
  // pk_arg.
  set_record_flags(pk, flags, false);
  pk.pk_chan = chan;
  pk.pk_recno = rec;
  return run_stub(pk, vurn::recmng_delete);
}

int cif_rdsect(int lock, int chan, int track, int sector, int count, char* buffer) noexcept {
  return sector_stub(Cmd::kRdsect, lock, chan, track, sector, count, buffer, vurn::secmng_rdsect);
}

int cif_wrsect(int chan, int track, int sector, int count, char* buffer) noexcept {
  // The caller has no say in the lock here: a sector write passes option 16 each time, unlike
  // cif_wrtrack.
  return sector_stub(Cmd::kWrsect, kWriteUnlock, chan, track, sector, count, buffer,
                     vurn::secmng_wrsect);
}

int cif_rdtrack(int lock, int chan, int track, char* buffer) noexcept {
  return track_stub(Cmd::kRdtrack, lock, chan, track, buffer, vurn::secmng_rdtrack);
}

int cif_wrtrack(int unlock, int chan, int track, char* buffer) noexcept {
  // Any nonzero unlock becomes 16 and zero becomes 17, so the caller's own number never reaches
  // the packet.
  return track_stub(Cmd::kWrtrack, unlock != 0 ? kWriteUnlock : kWriteKeepLock, chan, track, buffer,
                    vurn::secmng_wrtrack);
}

int c_rdrec(char* buffer, int chan, int flags) noexcept { return cif_rdrec(flags, chan, c_rec, buffer); }
int c_rdkey(char* buffer, int chan, int flags) noexcept {
  return cif_rdkey(flags, chan, c_rec, c_key, buffer);
}
// The third argument keeps the same shape as c_rdkey, but has no effect.
int c_rdkeytfadir(char* buffer, int chan, int /*ignored*/) noexcept {
  return cif_rdkeytfadir(chan, c_rec, c_key, buffer);
}
// The c_ wrappers take the buffer first and the flags last, and fill in the record and key from
// the globals c_rec and c_key, which the caller must set beforehand.
int c_wrrec(char* buffer, int chan, int length, int flags) noexcept {
  return cif_wrrec(flags, chan, c_rec, c_key, length, buffer);
}
int c_wrkey(char* buffer, int chan, int length, int flags) noexcept {
  return cif_wrkey(flags, chan, c_rec, c_key, length, buffer);
}
int c_wrback(char* buffer) noexcept { return cif_wrback(buffer); }
int c_delete(int chan, int flags) noexcept { return cif_delete(flags, chan, c_rec); }
// The address comes from c_track and c_sect, which are signed 16-bit globals. A c_sect of -1
// widens to int and is cut back in sector_stub, arriving as 65535.
int c_rdsect(int chan, char* buffer, int count, int lock) noexcept {
  return cif_rdsect(lock, chan, c_track, c_sect, count, buffer);
}
int c_wrsect(int chan, char* buffer, int count) noexcept {
  return cif_wrsect(chan, c_track, c_sect, count, buffer);
}
int c_rdtrack(int chan, char* buffer, int lock) noexcept {
  return cif_rdtrack(lock, chan, c_track, buffer);
}
int c_wrtrack(int chan, char* buffer, int unlock) noexcept {
  return cif_wrtrack(unlock, chan, c_track, buffer);
}
