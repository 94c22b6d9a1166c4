// Text documents of text file areas on text channels: opened, created,
// deleted and renamed through their TFA's index, and their type changed.
// openchan also opens host files and pipes (txthost.cc).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vurn/engine/engine_error.h"
#include "vurn/engine/result.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/tree_modes.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/tree_open.h"
#include "vurn/l_vurnerr.h"
#include "vurn/names/names.h"
#include "vurn/text/tfa_session.h"
#include "vurn/text/txtchan.h"
#include "vurn/text/txtchan_slots.h"

namespace vurn {
namespace {

constexpr int kHostNumbers = 1000;

std::string g_last_path;

// The mandatory-locking mode of a document: set-group-ID on, group-execute off.
bool set_mandatory(int fd) {
  struct stat st {};
  if (!sys_fstat(fd, st)) return false;
  return sys_fchmod(fd, mandatory_mode(st.st_mode & 07777));
}

// The host file `host` of a document in the area directory `dir`, a file
// of the tree (tree_open.h): any member of the group may have put a link, a
// pipe or a file of theirs where a document's file goes. With `create` a
// missing file is made (kDocumentCreateMode less the umask) and `created`
// tells so. The descriptor, or -1 with errno: ELOOP for a link, EPERM for a
// file refused.
int open_document_file(const std::string& dir, const std::string& host, bool write, bool create, bool& created) {
  const int flags = (write ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0);
  return sys_open_tree((dir + "/" + host).c_str(), flags, kDocumentCreateMode, TreeFile::kUse, &created);
}

// Lowest free number for `name` in its chain: no live entry of the chain
// with the same prefix uses it and no host file of that name exists. -1
// when all are taken (or the chain is corrupt: `r` says which).
int choose_number(int fd, const tfadir_header& h, const std::string& dir, std::string_view name,
                  IndexResult& r) {
  std::array<bool, kHostNumbers> used{};
  char prefix[6];
  name_prefix5(prefix, std::string(name).c_str());
  r = tfadir_walk_chain(fd, h, tfadir_chain(name), [&](EntryPlace, const tfadir_entry& e) {
    if (!e.numbered()) return true;
    char other[kTfadirNameSize + 1];
    e.name_cstr(other);
    char other_prefix[6];
    name_prefix5(other_prefix, other);
    if (std::strcmp(prefix, other_prefix) != 0) return true;
    int n = 0;
    for (char d : e.digits) n = n * 10 + (d >= '0' && d <= '9' ? d - '0' : 0);
    used[static_cast<std::size_t>(n)] = true;
    return true;
  });
  if (r != IndexResult::kOk) return -1;
  for (int n = 0; n < kHostNumbers; ++n) {
    if (used[static_cast<std::size_t>(n)]) continue;
    char digits[12];
    std::snprintf(digits, sizeof digits, "%03d", n);
    struct stat st {};
    if (sys_lstat((dir + "/" + txtchmng_host_name(name, digits)).c_str(), st)) continue;
    return n;
  }
  return -1;
}

// The host name of a new entry for `name`: its own host form, or when
// `numbered` the lowest free number, which also goes into the entry's
// digits. A failure: the index damaged or unreadable, or no number left
// (status 5).
Result new_host_name(const IndexSession& index, const std::string& dir, std::string_view name, bool numbered,
                     tfadir_entry& entry, std::string& host) {
  if (!numbered) {
    host = txtchmng_host_name(name, nullptr);
    return Result::ok();
  }
  IndexResult r = IndexResult::kOk;
  const int n = choose_number(index.fd(), index.header, dir, name, r);
  if (r != IndexResult::kOk) return index_result(r, Missing::kCorrupt);
  if (n < 0) return Result::status(TextStatus::kNoRoom);
  char digits[12];
  std::snprintf(digits, sizeof digits, "%03d", n);
  std::memcpy(entry.digits.data(), digits, 3);
  host = txtchmng_host_name(name, digits);
  return Result::ok();
}

// The document `name` of `tfa` is open on a channel of this process.
bool open_in_process(int tfa, std::string_view name) {
  for (const txtchan_slot& s : vurn_work.text.slot) {
    if (s.fd < 0 || s.host_file() || s.tfa != tfa) continue;
    if (std::string_view(s.name, strnlen(s.name, sizeof s.name)) == name) return true;
  }
  return false;
}

// The checks every open of a document makes before it looks at the index:
// the area is open (status 1), the channel is a text channel number (13)
// not in use (12), and a slot is free (11): that slot, else -1.
Result claim_slot(int tfa, int chan, int& slot) {
  slot = -1;
  if (!tfa_number_held(tfa)) return Result::status(TextStatus::kTfaNotHeld);
  if (!channel_in_range(chan)) return Result::status(TextStatus::kChannelRange);
  if (slot_of(chan) != nullptr) return Result::status(TextStatus::kChannelOpen);
  slot = free_slot();
  return slot < 0 ? Result::status(TextStatus::kNoSlot) : Result::ok();
}

// openchan of a document; `type` its type (bit 8: converted), once known.
Result open_document(int chan, bool write, int tfa, const char* request, int block_mode, std::int16_t& type) {
  int slot = -1;
  if (const Result r = claim_slot(tfa, chan, slot); !r.is_ok()) return r;
  if (!printable(request)) return Result::status(TextStatus::kBadArgument);
  const std::string_view name = request_name(request);
  IndexSession index;
  EntryPlace at;
  tfadir_entry e;
  if (const Result r = index.begin(tfa); !r.is_ok()) return r;
  if (const Result r = index.lookup(name, Missing::kNotFound, at, e); !r.is_ok()) return r;
  const bool converted = (e.type & kTfadirConverted) != 0;
  if (converted && block_mode != 0) return Result::status(TextStatus::kBlockConverted);
  type = static_cast<std::int16_t>((e.type & 0x7F) + (converted ? 256 : 0));
  if (open_in_process(tfa, name)) return Result::status(TextStatus::kInUse);
  std::string dir;
  if (const Result r = index.dir(dir); !r.is_ok()) return r;
  bool created = false;
  const int fd = open_document_file(dir, entry_host_name(e), write, false, created);
  if (fd < 0) {
    // A link, a pipe or a file not to be written in the document's place.
    if (errno == ELOOP || errno == EPERM) return Result::status(TextStatus::kInUse);
    return open_failure(errno, false);
  }
  UniqueFd owner(fd);
  if (!whole_file_lock(fd, write)) return Result::status(TextStatus::kInUse);
  fill_slot(chan, slot, owner.release(), converted, e.type & 0x7F, write, tfa, block_mode, name);
  return Result::ok();
}

// The entry of the document open on `s`, looked up in its TFA's index.
Result slot_entry(IndexSession& index, const txtchan_slot& s, EntryPlace& at, tfadir_entry& e) {
  if (s.host_file()) return Result::vurn(VE_NOT_PERMITTED);
  if (const Result r = index.begin(s.tfa); !r.is_ok()) return r;
  return index.lookup(std::string_view(s.name, strnlen(s.name, sizeof s.name)), Missing::kCorrupt, at, e);
}

// creatchan: the document (or the existing one, status 4) open for writing
// on `chan`.
Result create_document(int chan, int tfa, int conversion, int type, const char* request, int block_mode) {
  int slot = -1;
  if (const Result r = claim_slot(tfa, chan, slot); !r.is_ok()) return r;
  if (type < 0 || type > kMaxTextType) return Result::status(TextStatus::kBadArgument);
  if (conversion != 0 && conversion != 1) return Result::vurn(VE_NOT_PERMITTED);
  if (!printable(request)) return Result::status(TextStatus::kBadArgument);
  const std::string_view name = request_name(request);
  const bool numbered = txtchmng_needs_number(name);
  if (numbered && conversion != 0) return Result::status(TextStatus::kBadArgument);

  IndexSession index;
  if (const Result r = index.begin(tfa); !r.is_ok()) return r;
  EntryPlace at;
  tfadir_entry existing;
  const Result looked_up = index.lookup(name, Missing::kNotFound, at, existing);
  const bool in_index = looked_up.is_ok();
  if (!in_index && !looked_up.is(TextStatus::kNotFound)) return looked_up;
  if (in_index && (existing.type & 0x7F) != type) return Result::status(TextStatus::kOtherType);
  if (in_index && open_in_process(tfa, name)) return Result::status(TextStatus::kInUse);
  std::string dir;
  if (const Result r = index.dir(dir); !r.is_ok()) return r;

  tfadir_entry entry = tfadir_make_entry(name, static_cast<std::uint8_t>(type | (conversion != 0 ? kTfadirConverted : 0)));
  std::string host;
  if (in_index) {
    entry = existing;
    host = entry_host_name(existing);
  } else if (const Result r = new_host_name(index, dir, name, numbered, entry, host); !r.is_ok()) {
    return r;
  }
  const std::string path = dir + "/" + host;

  bool created = false;
  const int fd = open_document_file(dir, host, true, true, created);
  const bool existed = !created;
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR: return Result::status(TextStatus::kNoDirectory);
      case EACCES:
      case EROFS:
      case ELOOP:  // a link, a pipe or another's file in the document's place
      case EPERM: return Result::status(TextStatus::kInUse);
      case ENFILE:
      case EMFILE: return Result::status(TextStatus::kNoSlot);
      case ENOSPC: return Result::status(TextStatus::kNoRoom);
      default: return Result::host_now();
    }
  }
  UniqueFd owner(fd);
  // A document this open made goes again when the open fails after all.
  auto give_up = [&](const Result& failure) {
    owner.reset();
    if (!existed) (void)sys_unlink(path.c_str());
    return failure;
  };
  if (!set_mandatory(fd)) return give_up(Result::host_now());
  if (!whole_file_lock(fd, true)) return give_up(Result::status(TextStatus::kInUse));
  if (!in_index) {
    const IndexResult r = tfadir_insert(index.fd(), index.header, entry, at);
    if (r != IndexResult::kOk) return give_up(index_result(r, Missing::kCorrupt));
  }
  index.end();
  fill_slot(chan, slot, owner.release(), conversion != 0, type, true, tfa, block_mode, name);
  g_last_path = path;
  return existed ? Result::status(TextStatus::kExists) : Result::ok();
}

// renchan; order for a kill at any point: the new host name is linked to
// the file first, then the new entry goes in, the old entry goes, and the
// old host name goes last. The channel keeps its descriptor (the same file),
// so its exclusive lock is never let go.
Result rename_document(txtchan_slot& s, const char* request) {
  if (!printable(request)) return Result::status(TextStatus::kBadArgument);
  const std::string_view new_name = request_name(request);
  const bool numbered = txtchmng_needs_number(new_name);
  if (numbered && s.converted != 0) return Result::status(TextStatus::kBadArgument);
  IndexSession index;
  EntryPlace old_at;
  tfadir_entry old_entry;
  if (const Result r = slot_entry(index, s, old_at, old_entry); !r.is_ok()) return r;
  EntryPlace new_at;
  tfadir_entry clash;
  const IndexResult found = tfadir_lookup(index.fd(), index.header, new_name, new_at, clash);
  if (found == IndexResult::kOk) return Result::status(TextStatus::kExists);
  if (found != IndexResult::kNotFound) return index_result(found, Missing::kCorrupt);
  std::string dir;
  if (const Result r = index.dir(dir); !r.is_ok()) return r;
  tfadir_entry entry = tfadir_make_entry(new_name, old_entry.type);
  std::string host;
  if (const Result r = new_host_name(index, dir, new_name, numbered, entry, host); !r.is_ok()) return r;
  const std::string old_path = dir + "/" + entry_host_name(old_entry);
  const std::string new_path = dir + "/" + host;
  if (!sys_link(old_path.c_str(), new_path.c_str())) {
    // A host file that no entry names (left by a crash) gives way.
    if (errno != EEXIST || !sys_unlink(new_path.c_str()) || !sys_link(old_path.c_str(), new_path.c_str()))
      return Result::host_now();
  }
  IndexResult r = tfadir_insert(index.fd(), index.header, entry, new_at);
  if (r != IndexResult::kOk) {
    (void)sys_unlink(new_path.c_str());
    return index_result(r, Missing::kCorrupt);
  }
  r = tfadir_release(index.fd(), index.header, old_at);
  if (r != IndexResult::kOk) return index_result(r, Missing::kCorrupt);
  (void)sys_unlink(old_path.c_str());
  std::memset(s.name, 0, sizeof s.name);
  std::memcpy(s.name, new_name.data(), std::min(new_name.size(), sizeof s.name - 1));
  return Result::ok();
}

}  // namespace

const char* txtchmng_last_path() { return g_last_path.c_str(); }

bool txtchmng_needs_number(std::string_view name) {
  const std::string n(name);
  return !valid_name14(n.c_str()) || n.front() == '.';
}

std::string txtchmng_host_name(std::string_view name, const char* digits) {
  char host[32] = {};
  if (digits == nullptr || digits[0] == '\0') {
    (void)name_to_hostname(std::string(name).c_str(), host);
    return host;
  }
  char prefix[6];
  name_prefix5(prefix, std::string(name).c_str());
  (void)name_to_hostname(prefix, host);
  return std::string(host) + std::string(digits, 3) + "%";
}

void txtchmng_openchan(vurn_packet& pk) {
  pk.pk_code2 = 0;
  const bool write = static_cast<OpenchanMode>(pk.pk_opt) == OpenchanMode::kWrite;
  if (pk.pk_arg == kTfaRefused) {
    set_status(pk, TextStatus::kTfaRefused);
    return;
  }
  if (pk.pk_arg == kTfaHostFile || pk.pk_arg == kTfaHostConverted) {
    report(pk, open_host_file(pk.pk_chan, write, pk.pk_buffer, pk.pk_arg, pk.pk_mode));
    return;
  }
  std::int16_t type = 0;
  const Result opened = open_document(pk.pk_chan, write, pk.pk_arg, pk.pk_name, pk.pk_mode, type);
  pk.pk_code2 = type;
  report(pk, opened);
}

void txtchmng_creatchan(vurn_packet& pk) {
  const int conversion = pk.pk_arg >> 8;
  const int tfa = pk.pk_arg & 0xFF;
  if (conversion != 0 && pk.pk_mode != 0) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  if (tfa == kTfaRefused) {
    set_status(pk, TextStatus::kTfaRefused);
    return;
  }
  report(pk, create_document(pk.pk_chan, tfa, conversion, pk.pk_opt, pk.pk_name, pk.pk_mode));
}

// The entry goes first, then the host file: a kill between the two leaves
// a host file that no entry names, never an entry without its file.
void txtchmng_delchan(vurn_packet& pk) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, writable_slot(pk.pk_chan, s))) return;
  IndexSession index;
  EntryPlace at;
  tfadir_entry e;
  if (!ok_or_report(pk, slot_entry(index, *s, at, e))) return;
  std::string dir;
  if (!ok_or_report(pk, index.dir(dir))) return;
  if (!ok_or_report(pk, index_result(tfadir_release(index.fd(), index.header, at), Missing::kCorrupt))) return;
  index.end();
  sys_close(s->fd);
  free_channel(pk.pk_chan);
  if (!sys_unlink((dir + "/" + entry_host_name(e)).c_str()) && errno != ENOENT) err_errno(pk);
}

void txtchmng_renchan(vurn_packet& pk) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, writable_slot(pk.pk_chan, s))) return;
  report(pk, rename_document(*s, pk.pk_name));
}

void txtchmng_chtxttyp(vurn_packet& pk) {
  const auto option = static_cast<ChtxttypOption>(pk.pk_opt);
  if (option != ChtxttypOption::kRead && option != ChtxttypOption::kChange) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, txtchan_open_slot(pk.pk_chan, s))) return;
  if (option == ChtxttypOption::kRead) {
    pk.pk_code = static_cast<std::int16_t>(s->type);
    return;
  }
  if (s->mode != 1) {
    set_status(pk, TextStatus::kNotForWriting);
    return;
  }
  if (pk.pk_arg < 0 || pk.pk_arg > kMaxTextType) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }
  IndexSession index;
  EntryPlace at;
  tfadir_entry e;
  if (!ok_or_report(pk, slot_entry(index, *s, at, e))) return;
  e.type = static_cast<std::uint8_t>((e.type & kTfadirConverted) | pk.pk_arg);
  if (!ok_or_report(pk, index_result(tfadir_rewrite(index.fd(), index.header, at, e), Missing::kCorrupt))) return;
  s->type = static_cast<std::uint16_t>(pk.pk_arg);
  pk.pk_code = static_cast<std::int16_t>(pk.pk_arg);
}

}  // namespace vurn
