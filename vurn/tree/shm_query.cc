/*
 * Finds a volume or TFA entry by whichever number the option selects and feeds the three lookups
 * into one reply; a separate command reports the update nesting kept in vurn_work.
 */
#include "vurn/tree/shm_query.h"

#include <cstring>

#include "vurn/engine/result.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/names/names.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {

void shmmng_systvol(vurn_packet& pk) {
  int number = -1;
  int slot = -1;
  char host_name[10] = {};
  bool found = false;
  Result looked_up;
  switch (static_cast<SharedEntry>(pk.pk_opt)) {
    case SharedEntry::kLocalVolume:
      slot = local_to_global_vol(pk.pk_arg);
      looked_up = volume_of_local(pk.pk_arg, number, host_name, found);
      break;
    case SharedEntry::kVolumeSlot:
      slot = pk.pk_arg;
      looked_up = volume_at_slot(pk.pk_arg, number, host_name, found);
      break;
    case SharedEntry::kTfa:
      looked_up = tfa_at_number(pk.pk_arg, number, host_name, found);
      // A TFA has no separate slot, so pk_code and pk_code2 both carry its number.
      slot = number;
      break;
    // No lookup runs for other options, so found stays false.
    default: break;
  }
  // Tested before found, so a failed lookup is not mistaken for a missing entry.
  if (!ok_or_report(pk, looked_up)) return;  // a lock call failed
  if (!found) {
    set_status(pk, SystvolStatus::kNotFound);
    pk.pk_code = -1;
    pk.pk_rname[0] = '\0';
    return;
  }
  pk.pk_code = static_cast<std::int16_t>(number);
  pk.pk_code2 = static_cast<std::int16_t>(slot);
  (void)hostname_to_name(host_name, pk.pk_rname);  // a host name of 9 bytes always fits
  pk.pk_keylen = static_cast<std::uint8_t>(std::strlen(pk.pk_rname));
}

void shm_update_status(vurn_packet& pk) {
  // Two nested updates give pk_code 2.
  if (vurn_work.shm.nesting != 0) {
    pk.pk_status = kPkOk;
    pk.pk_code = static_cast<std::int16_t>(vurn_work.shm.nesting);
  } else {
    set_status(pk, ShmUpdateStatus::kNotUpdating);
  }
}

}  // namespace vurn
