#include "vurn/text/txtchan.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "vurn/chan/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/result.h"
#include "vurn/engine/engine_seams.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/alarm_jump.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/l_vurnerr.h"
#include "vurn/names/host_paths.h"
#include "vurn/names/names.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/elem_tfa.h"
#include "vurn/text/tfa_index.h"

namespace vurn {
namespace {

constexpr mode_t kDocumentMode = 0666;
constexpr int kMaxType = 99;
constexpr int kHostNumbers = 1000;

int g_pipe_timeout = 30;
std::string g_last_path;
TextChannels& text() { return vurn_work.text; }

bool channel_in_range(int chan) { return chan >= 0 && chan < kTextChannels; }

txtchan_slot* slot_of(int chan) {
  if (!channel_in_range(chan)) return nullptr;
  const std::uint8_t s = text().map[static_cast<std::size_t>(chan)];
  return s < kTextSlots ? &text().slot[s] : nullptr;
}

int free_slot() {
  for (int s = 0; s < kTextSlots; ++s)
    if (text().slot[static_cast<std::size_t>(s)].fd < 0) return s;
  return -1;
}

bool tfa_number_held(int tfa) { return tfa >= 0 && tfa < kTfaSlots && tfa_held_by_me(tfa); }

// The packet's name, cut to 20 characters; empty for null.
std::string_view packet_name(const char* name) {
  if (name == nullptr) return {};
  return std::string_view(name, strnlen(name, kTfadirNameSize));
}

bool printable(const char* name) { return name != nullptr && printable_name(name); }

// The mandatory-locking mode of a document: set-group-ID on, group-execute off.
bool set_mandatory(int fd) {
  struct stat st {};
  if (!sys_fstat(fd, st)) return false;
  return sys_fchmod(fd, ((st.st_mode & 07777) | S_ISGID) & ~S_IXGRP);
}

bool whole_file_lock(int fd, bool exclusive) {
  return sys_lock_try(fd, exclusive ? LockKind::kWrite : LockKind::kRead, 0, 0);
}

// What a name missing from the index means to the command: the document is
// not there (status 2), or the index is damaged (an entry it must hold).
enum class Missing { kNotFound, kCorrupt };

// An index result that is not kOk into the packet: corrupt VURN error 1,
// host error -1; kNotFound as `missing` says.
void index_failure(vurn_packet& pk, IndexResult r, Missing missing) {
  switch (r) {
    case IndexResult::kOk: return;
    case IndexResult::kNotFound:
      if (missing == Missing::kCorrupt)
        err_vurn(pk, VE_TFADIR_CORRUPT);
      else
        set_status(pk, TextStatus::kNotFound);
      return;
    case IndexResult::kCorrupt: err_vurn(pk, VE_TFADIR_CORRUPT); return;
    case IndexResult::kHostError: err_errno(pk); return;
  }
}

// The index of one TFA, made the process's index cursor and held under its
// header lock for the life of the session.
class IndexSession {
 public:
  IndexSession() = default;
  ~IndexSession() { end(); }
  IndexSession(const IndexSession&) = delete;
  IndexSession& operator=(const IndexSession&) = delete;

  // False with the packet's status set.
  bool begin(vurn_packet& pk, int tfa) {
    CurrentTfa& cur = vurn_work.tfa;
    if (cur.number != tfa || cur.index_fd < 0) {
      int vol = -1;
      char name[10] = {};
      bool found = false;
      if (!ok_or_report(pk, get_tfa_entry_ma(tfa, vol, name, found))) return false;
      if (!found) {
        set_status(pk, TextStatus::kTfaNotHeld);
        return false;
      }
      const char* dir = nullptr;
      if (!ok_or_report(pk, getpaths_elem_path(vol, name, static_cast<int>(FcbType::kTfaDir), dir))) return false;
      const std::string path = std::string(dir) + "/" + kTfadirFileName;
      const int fd = sys_open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        err_errno(pk);
        return false;
      }
      drop_current_tfa();
      cur.number = tfa;
      cur.volume = vol;
      std::memcpy(cur.host_name, name, sizeof cur.host_name);
      cur.host_name[sizeof cur.host_name - 1] = '\0';
      cur.index_fd = fd;
      set_current_tfa_host_name(cur.host_name);
    }
    fd_ = cur.index_fd;
    if (!sys_lock_wait(fd_, LockKind::kWrite, 0, static_cast<std::int64_t>(kTfadirHeaderSize))) {
      err_errno(pk);
      fd_ = -1;
      return false;
    }
    const IndexResult r = tfadir_read_header(fd_, header);
    if (r != IndexResult::kOk) {
      index_failure(pk, r, Missing::kCorrupt);
      end();
      return false;
    }
    return true;
  }

  void end() {
    if (fd_ >= 0) (void)sys_lock_try(fd_, LockKind::kUnlock, 0, static_cast<std::int64_t>(kTfadirHeaderSize));
    fd_ = -1;
  }

  int fd() const { return fd_; }

  // The TFA's directory path (the cursor's TFA).
  std::string dir(vurn_packet& pk) const {
    const CurrentTfa& cur = vurn_work.tfa;
    const char* d = nullptr;
    report(pk, getpaths_elem_path(cur.volume, cur.host_name, static_cast<int>(FcbType::kTfaDir), d));
    return d == nullptr ? std::string() : std::string(d);
  }

  tfadir_header header;

 private:
  int fd_ = -1;
};

std::string entry_host_name(const tfadir_entry& e) {
  char name[kTfadirNameSize + 1];
  e.name_cstr(name);
  char digits[4] = {};
  if (e.numbered()) std::memcpy(digits, e.digits.data(), 3);
  return txtchmng_host_name(name, digits);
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
// digits. False with the packet's status set: the index damaged or
// unreadable, or no number left (status 5).
bool new_host_name(vurn_packet& pk, int fd, const tfadir_header& h, const std::string& dir, std::string_view name,
                   bool numbered, tfadir_entry& entry, std::string& host) {
  if (!numbered) {
    host = txtchmng_host_name(name, nullptr);
    return true;
  }
  IndexResult r = IndexResult::kOk;
  const int n = choose_number(fd, h, dir, name, r);
  if (r != IndexResult::kOk) {
    index_failure(pk, r, Missing::kCorrupt);
    return false;
  }
  if (n < 0) {
    set_status(pk, TextStatus::kNoRoom);
    return false;
  }
  char digits[12];
  std::snprintf(digits, sizeof digits, "%03d", n);
  std::memcpy(entry.digits.data(), digits, 3);
  host = txtchmng_host_name(name, digits);
  return true;
}

// The document `name` of `tfa` is open on a channel of this process.
bool open_in_process(int tfa, std::string_view name) {
  for (const txtchan_slot& s : text().slot) {
    if (s.fd < 0 || s.host_file() || s.tfa != tfa) continue;
    if (std::string_view(s.name, strnlen(s.name, sizeof s.name)) == name) return true;
  }
  return false;
}

void fill_slot(int chan, int slot, int fd, bool converted, int type, bool write, int tfa, int block_mode,
               std::string_view name) {
  txtchan_slot& s = text().slot[static_cast<std::size_t>(slot)];
  s = txtchan_slot{};
  s.fd = static_cast<std::int16_t>(fd);
  s.converted = converted ? 1 : 0;
  s.type = static_cast<std::uint16_t>(type);
  s.mode = write ? 1 : 0;
  if (!name.empty()) std::memcpy(s.name, name.data(), std::min(name.size(), sizeof s.name - 1));
  s.tfa = static_cast<std::uint16_t>(tfa);
  s.block_mode = static_cast<std::uint16_t>(block_mode);
  s.read_ahead_on = s.pipe() && !write;
  text().map[static_cast<std::size_t>(chan)] = static_cast<std::uint8_t>(slot);
}

void free_channel(int chan) {
  txtchan_slot* s = slot_of(chan);
  if (s != nullptr) *s = txtchan_slot{};
  text().map[static_cast<std::size_t>(chan)] = kTextChannelClosed;
}

// One open of a pipe, run under the alarm: what it got is noted as soon as
// the open returns, so that an alarm ringing afterwards does not lose the
// descriptor.
struct PipeOpen {
  const char* path;
  int flags;
  volatile int fd = -1;
  volatile int err = 0;
};

void open_pipe_step(void* context) {
  auto* open = static_cast<PipeOpen*>(context);
  open->fd = sys_open_once(open->path, open->flags);
  open->err = errno;
}

// Opens a pipe under the time-out. The alarm leaves the open through a jump,
// also when it rings before the open is entered; other signals make it try
// again for the time left. The caller's pending alarm and handler come back
// afterwards; no alarm of ours stays armed.
int open_pipe(const char* path, int flags, bool& timed_out) {
  timed_out = false;
  const std::time_t start = std::time(nullptr);
  PipeOpen open{path, flags | O_CLOEXEC};
  AlarmJump alarm;
  for (;;) {
    const long left = g_pipe_timeout - static_cast<long>(std::time(nullptr) - start);
    if (left <= 0 || !alarm.active()) {
      timed_out = true;
      break;
    }
    const bool returned = alarm.run(static_cast<unsigned>(left), &open_pipe_step, &open);
    if (open.fd >= 0) break;
    if (!returned) {
      timed_out = true;
      break;
    }
    if (open.err != EINTR) break;
  }
  errno = timed_out ? EINTR : open.err;
  return open.fd;
}

void open_error(vurn_packet& pk, int err, bool pipe) {
  switch (err) {
    case ENOENT: set_status(pk, TextStatus::kNotFound); return;
    case EACCES: set_status(pk, TextStatus::kInUse); return;
    case EBUSY:
      if (pipe) {
        set_status(pk, TextStatus::kInUse);
        return;
      }
      break;
    case ENFILE:
    case EMFILE: set_status(pk, TextStatus::kNoSlot); return;
    default: break;
  }
  errno = err;
  err_errno(pk);
}

void open_host_file(vurn_packet& pk, int chan, bool write) {
  if (!channel_in_range(chan)) {
    set_status(pk, TextStatus::kChannelRange);
    return;
  }
  if (slot_of(chan) != nullptr) {
    set_status(pk, TextStatus::kChannelOpen);
    return;
  }
  const int slot = free_slot();
  if (slot < 0) {
    set_status(pk, TextStatus::kNoSlot);
    return;
  }
  const char* path = pk.pk_buffer;
  if (path == nullptr || *path == '\0') {
    set_status(pk, TextStatus::kNotFound);
    return;
  }
  const bool converted = pk.pk_arg == kTfaHostConverted;
  bool pipe = false;
  struct stat st {};
  if (sys_stat(path, st)) {
    if (S_ISDIR(st.st_mode)) {
      set_status(pk, TextStatus::kDirectory);
      return;
    }
    pipe = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  } else if (errno != ENOENT) {
    err_errno(pk);
    return;
  }
  int fd = -1;
  bool timed_out = false;
  if (pipe)
    fd = open_pipe(path, write ? O_WRONLY : O_RDONLY, timed_out);
  else
    fd = sys_open(path, (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, kDocumentMode);
  if (timed_out) {
    err_vurn(pk, VE_PIPE_TIMEOUT);
    return;
  }
  if (fd < 0) {
    open_error(pk, errno, pipe);
    return;
  }
  UniqueFd owner(fd);
  if (!pipe && !whole_file_lock(fd, write)) {
    set_status(pk, TextStatus::kInUse);
    return;
  }
  fill_slot(chan, slot, owner.release(), converted, pipe ? 1 : 0, write, pk.pk_arg, pk.pk_mode, {});
}

// The checks every open of a document makes before it looks at the index:
// the area is open (status 1), the channel is a text channel number (13)
// not in use (12), and a slot is free (11). The free slot, or -1 with the
// status set.
int claim_slot(vurn_packet& pk, int tfa, int chan) {
  Result refused;
  if (!tfa_number_held(tfa)) refused = Result::status(TextStatus::kTfaNotHeld);
  else if (!channel_in_range(chan)) refused = Result::status(TextStatus::kChannelRange);
  else if (slot_of(chan) != nullptr) refused = Result::status(TextStatus::kChannelOpen);
  const int slot = refused.is_ok() ? free_slot() : -1;
  if (refused.is_ok() && slot < 0) refused = Result::status(TextStatus::kNoSlot);
  report(pk, refused);
  return slot;
}

void open_document(vurn_packet& pk, int chan, bool write) {
  const int tfa = pk.pk_arg;
  const int slot = claim_slot(pk, tfa, chan);
  if (slot < 0) return;
  if (!printable(pk.pk_name)) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }
  const std::string_view name = packet_name(pk.pk_name);
  IndexSession index;
  if (!index.begin(pk, tfa)) return;
  EntryPlace at;
  tfadir_entry e;
  const IndexResult r = tfadir_lookup(index.fd(), index.header, name, at, e);
  if (r != IndexResult::kOk) {
    index_failure(pk, r, Missing::kNotFound);
    return;
  }
  const bool converted = (e.type & kTfadirConverted) != 0;
  if (converted && pk.pk_mode != 0) {
    set_status(pk, TextStatus::kBlockConverted);
    return;
  }
  pk.pk_code2 = static_cast<std::int16_t>((e.type & 0x7F) + (converted ? 256 : 0));
  if (open_in_process(tfa, name)) {
    set_status(pk, TextStatus::kInUse);
    return;
  }
  const std::string dir = index.dir(pk);
  if (dir.empty()) return;
  const std::string path = dir + "/" + entry_host_name(e);
  const int fd = sys_open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    open_error(pk, errno, false);
    return;
  }
  UniqueFd owner(fd);
  if (!whole_file_lock(fd, write)) {
    set_status(pk, TextStatus::kInUse);
    return;
  }
  fill_slot(chan, slot, owner.release(), converted, e.type & 0x7F, write, tfa, pk.pk_mode, name);
}

// The entry of the document open on `s`, looked up in its TFA's index.
bool slot_entry(vurn_packet& pk, IndexSession& index, const txtchan_slot& s, EntryPlace& at, tfadir_entry& e) {
  if (s.host_file()) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return false;
  }
  if (!index.begin(pk, s.tfa)) return false;
  const IndexResult r = tfadir_lookup(index.fd(), index.header, std::string_view(s.name, strnlen(s.name, sizeof s.name)), at, e);
  if (r != IndexResult::kOk) {
    index_failure(pk, r, Missing::kCorrupt);
    return false;
  }
  return true;
}

txtchan_slot* writable_slot(vurn_packet& pk, int chan) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, txtchan_open_slot(chan, s))) return nullptr;
  if (s->mode != 1) {
    set_status(pk, TextStatus::kNotForWriting);
    return nullptr;
  }
  return s;
}

void close_text_channels_of(int tfa) {
  for (int chan = 0; chan < kTextChannels; ++chan) {
    txtchan_slot* s = slot_of(chan);
    if (s == nullptr || s->host_file() || s->tfa != tfa) continue;
    sys_close(s->fd);
    free_channel(chan);
  }
}

}  // namespace

int set_pipe_timeout(int seconds) {
  const int previous = g_pipe_timeout;
  g_pipe_timeout = seconds;
  return previous;
}

const char* txtchmng_last_path() { return g_last_path.c_str(); }

void install_text_hooks() {
  ChannelHooks hooks = channel_hooks();
  hooks.close_text_channels_of_tfa = close_text_channels_of;
  (void)set_channel_hooks(hooks);
}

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

Result txtchan_open_slot(int chan, txtchan_slot*& slot) {
  slot = nullptr;
  if (!channel_in_range(chan)) return Result::vurn(VE_TXTCHAN_RANGE);
  slot = slot_of(chan);
  return slot != nullptr ? Result::ok() : Result::status(TextStatus::kClosed);
}

void txtchmng_openchan(vurn_packet& pk) {
  pk.pk_code2 = 0;
  const bool write = pk.pk_opt == 1;
  if (pk.pk_arg == kTfaRefused) {
    set_status(pk, TextStatus::kTfaRefused);
    return;
  }
  if (pk.pk_arg == kTfaHostFile || pk.pk_arg == kTfaHostConverted)
    open_host_file(pk, pk.pk_chan, write);
  else
    open_document(pk, pk.pk_chan, write);
}

void txtchmng_creatchan(vurn_packet& pk) {
  const int conversion = pk.pk_arg >> 8;
  const int tfa = pk.pk_arg & 0xFF;
  const int chan = pk.pk_chan;
  const int type = pk.pk_opt;
  if (conversion != 0 && pk.pk_mode != 0) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  if (tfa == kTfaRefused) {
    set_status(pk, TextStatus::kTfaRefused);
    return;
  }
  const int slot = claim_slot(pk, tfa, chan);
  if (slot < 0) return;
  if (type < 0 || type > kMaxType) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }
  if (conversion != 0 && conversion != 1) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  if (!printable(pk.pk_name)) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }
  const std::string_view name = packet_name(pk.pk_name);
  const bool numbered = txtchmng_needs_number(name);
  if (numbered && conversion != 0) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }

  IndexSession index;
  if (!index.begin(pk, tfa)) return;
  EntryPlace at;
  tfadir_entry existing;
  const IndexResult found = tfadir_lookup(index.fd(), index.header, name, at, existing);
  if (found != IndexResult::kOk && found != IndexResult::kNotFound) {
    index_failure(pk, found, Missing::kCorrupt);
    return;
  }
  const bool in_index = found == IndexResult::kOk;
  if (in_index && (existing.type & 0x7F) != type) {
    set_status(pk, TextStatus::kOtherType);
    return;
  }
  if (in_index && open_in_process(tfa, name)) {
    set_status(pk, TextStatus::kInUse);
    return;
  }
  const std::string dir = index.dir(pk);
  if (dir.empty()) return;

  tfadir_entry entry = tfadir_make_entry(name, static_cast<std::uint8_t>(type | (conversion != 0 ? kTfadirConverted : 0)));
  std::string host;
  if (in_index) {
    entry = existing;
    host = entry_host_name(existing);
  } else if (!new_host_name(pk, index.fd(), index.header, dir, name, numbered, entry, host)) {
    return;
  }
  const std::string path = dir + "/" + host;

  struct stat st {};
  const bool existed = sys_lstat(path.c_str(), st);
  const int fd = sys_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kDocumentMode);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR: set_status(pk, TextStatus::kNoDirectory); return;
      case EACCES:
      case EROFS: set_status(pk, TextStatus::kInUse); return;
      case ENFILE:
      case EMFILE: set_status(pk, TextStatus::kNoSlot); return;
      case ENOSPC: set_status(pk, TextStatus::kNoRoom); return;
      default: err_errno(pk); return;
    }
  }
  UniqueFd owner(fd);
  auto give_up = [&]() {
    owner.reset();
    if (!existed) (void)sys_unlink(path.c_str());
  };
  if (!set_mandatory(fd)) {
    err_errno(pk);
    give_up();
    return;
  }
  if (!whole_file_lock(fd, true)) {
    set_status(pk, TextStatus::kInUse);
    give_up();
    return;
  }
  if (!in_index) {
    const IndexResult r = tfadir_insert(index.fd(), index.header, entry, at);
    if (r != IndexResult::kOk) {
      index_failure(pk, r, Missing::kCorrupt);
      give_up();
      return;
    }
  }
  index.end();
  fill_slot(chan, slot, owner.release(), conversion != 0, type, true, tfa, pk.pk_mode, name);
  g_last_path = path;
  if (existed) set_status(pk, TextStatus::kExists);
}

void txtchmng_closchan(vurn_packet& pk) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, txtchan_open_slot(pk.pk_chan, s))) return;
  const int fd = s->fd;
  free_channel(pk.pk_chan);
  if (::close(fd) != 0 && errno != EINTR) err_errno(pk);
}

void txtchmng_clalchan(vurn_packet& pk) {
  if (pk.pk_opt != 0 && pk.pk_opt != 1) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  for (int chan = 0; chan < kTextChannels; ++chan) {
    if (pk.pk_opt == 1 && chan >= 125 && chan <= 127) continue;
    txtchan_slot* s = slot_of(chan);
    if (s == nullptr) continue;
    sys_close(s->fd);
    free_channel(chan);
  }
  pk.pk_code = 0;
}

// The entry goes first, then the host file: a kill between the two leaves
// a host file that no entry names, never an entry without its file.
void txtchmng_delchan(vurn_packet& pk) {
  txtchan_slot* s = writable_slot(pk, pk.pk_chan);
  if (s == nullptr) return;
  IndexSession index;
  EntryPlace at;
  tfadir_entry e;
  if (!slot_entry(pk, index, *s, at, e)) return;
  const std::string dir = index.dir(pk);
  if (dir.empty()) return;
  const IndexResult r = tfadir_release(index.fd(), index.header, at);
  if (r != IndexResult::kOk) {
    index_failure(pk, r, Missing::kCorrupt);
    return;
  }
  index.end();
  sys_close(s->fd);
  free_channel(pk.pk_chan);
  if (!sys_unlink((dir + "/" + entry_host_name(e)).c_str()) && errno != ENOENT) err_errno(pk);
}

// Order for a kill at any point: the new host name is linked to the file
// first, then the new entry goes in, the old entry goes, and the old host
// name goes last. The channel keeps its descriptor (the same file), so its
// exclusive lock is never let go.
void txtchmng_renchan(vurn_packet& pk) {
  txtchan_slot* s = writable_slot(pk, pk.pk_chan);
  if (s == nullptr) return;
  if (!printable(pk.pk_name)) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }
  const std::string_view new_name = packet_name(pk.pk_name);
  const bool numbered = txtchmng_needs_number(new_name);
  if (numbered && s->converted != 0) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }
  IndexSession index;
  EntryPlace old_at;
  tfadir_entry old_entry;
  if (!slot_entry(pk, index, *s, old_at, old_entry)) return;
  EntryPlace new_at;
  tfadir_entry clash;
  const IndexResult found = tfadir_lookup(index.fd(), index.header, new_name, new_at, clash);
  if (found == IndexResult::kOk) {
    set_status(pk, TextStatus::kExists);
    return;
  }
  if (found != IndexResult::kNotFound) {
    index_failure(pk, found, Missing::kCorrupt);
    return;
  }
  const std::string dir = index.dir(pk);
  if (dir.empty()) return;
  tfadir_entry entry = tfadir_make_entry(new_name, old_entry.type);
  std::string host;
  if (!new_host_name(pk, index.fd(), index.header, dir, new_name, numbered, entry, host)) return;
  const std::string old_path = dir + "/" + entry_host_name(old_entry);
  const std::string new_path = dir + "/" + host;
  if (!sys_link(old_path.c_str(), new_path.c_str())) {
    // A host file that no entry names (left by a crash) gives way.
    if (errno != EEXIST || !sys_unlink(new_path.c_str()) || !sys_link(old_path.c_str(), new_path.c_str())) {
      err_errno(pk);
      return;
    }
  }
  IndexResult r = tfadir_insert(index.fd(), index.header, entry, new_at);
  if (r != IndexResult::kOk) {
    (void)sys_unlink(new_path.c_str());
    index_failure(pk, r, Missing::kCorrupt);
    return;
  }
  r = tfadir_release(index.fd(), index.header, old_at);
  if (r != IndexResult::kOk) {
    index_failure(pk, r, Missing::kCorrupt);
    return;
  }
  (void)sys_unlink(old_path.c_str());
  std::memset(s->name, 0, sizeof s->name);
  std::memcpy(s->name, new_name.data(), std::min(new_name.size(), sizeof s->name - 1));
}

void txtchmng_rewndchan(vurn_packet& pk) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, txtchan_open_slot(pk.pk_chan, s))) return;
  s->position = 0;
  if (!s->pipe()) (void)::lseek(s->fd, 0, SEEK_SET);
}

void txtchmng_windchan(vurn_packet& pk) {
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, txtchan_open_slot(pk.pk_chan, s))) return;
  if (s->pipe()) {
    pk.pk_rrecno = static_cast<std::uint32_t>(s->position);
    return;
  }
  const off_t end = ::lseek(s->fd, 0, SEEK_END);
  if (end < 0) {
    err_errno(pk);
    return;
  }
  std::int64_t pos = end;
  if (s->block_mode != 0) pos = (pos + 1023) / 1024 * 1024;
  s->position = pos;
  pk.pk_rrecno = static_cast<std::uint32_t>(pos);
}

void txtchmng_eofchan(vurn_packet& pk) {
  txtchan_slot* s = writable_slot(pk, pk.pk_chan);
  if (s == nullptr) return;
  if (!sys_ftruncate(s->fd, s->position)) err_errno(pk);
}

void txtchmng_chtxttyp(vurn_packet& pk) {
  if (pk.pk_opt != 0 && pk.pk_opt != 1) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  txtchan_slot* s = nullptr;
  if (!ok_or_report(pk, txtchan_open_slot(pk.pk_chan, s))) return;
  if (pk.pk_opt == 0) {
    pk.pk_code = static_cast<std::int16_t>(s->type);
    return;
  }
  if (s->mode != 1) {
    set_status(pk, TextStatus::kNotForWriting);
    return;
  }
  if (pk.pk_arg < 0 || pk.pk_arg > kMaxType) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }
  IndexSession index;
  EntryPlace at;
  tfadir_entry e;
  if (!slot_entry(pk, index, *s, at, e)) return;
  e.type = static_cast<std::uint8_t>((e.type & kTfadirConverted) | pk.pk_arg);
  const IndexResult r = tfadir_rewrite(index.fd(), index.header, at, e);
  if (r != IndexResult::kOk) {
    index_failure(pk, r, Missing::kCorrupt);
    return;
  }
  s->type = static_cast<std::uint16_t>(pk.pk_arg);
  pk.pk_code = static_cast<std::int16_t>(pk.pk_arg);
}

void txtchmng_timestamp(vurn_packet& pk) {
  if (pk.pk_opt != 0 && pk.pk_opt != 1) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  const bool set = pk.pk_opt == 1;
  if (pk.pk_arg4 == 0) {
    const int vol = pk.pk_arg;
    int dev = 0;
    char volhost[10] = {};
    bool found = false;
    if (vol >= 0 && vol < kLocalVolumes && !ok_or_report(pk, get_vol_entry_ma(vol, dev, volhost, found))) return;
    if (!found) {
      set_status(pk, TextStatus::kVolumeNotOpen);
      return;
    }
    if (pk.pk_name == nullptr || !valid_name8(pk.pk_name)) {
      set_status(pk, TextStatus::kNotFound);
      return;
    }
    char host[10] = {};
    (void)name_to_hostname(pk.pk_name, host);
    const char* dir = nullptr;
    if (!ok_or_report(pk, getpaths_elem_path(vol, host, static_cast<int>(FcbType::kTfaDir), dir))) return;
    struct stat st {};
    if (!sys_stat(dir, st) || !S_ISDIR(st.st_mode)) {
      set_status(pk, TextStatus::kNotFound);
      return;
    }
    int tfa = -1;
    (void)lookup_tfa_ma(vol, host, tfa);  // not found here: held for the command below
    bool held_here = false;
    if (tfa < 0 || !tfa_held_by_me(tfa)) {
      if (!opentfa_ma(vol, host, tfa).is_ok()) {
        set_status(pk, TextStatus::kNotFound);
        return;
      }
      held_here = true;
    }
    {
      IndexSession index;
      if (index.begin(pk, tfa)) {
        if (set) {
          tfadir_header h = index.header;
          h.timestamp = static_cast<std::uint32_t>(pk.pk_recno);
          if (tfadir_write_header(index.fd(), h) != IndexResult::kOk) err_errno(pk);
        }
        pk.pk_rrecno = set ? static_cast<std::uint32_t>(pk.pk_recno) : index.header.timestamp;
      }
    }
    if (held_here) {
      if (vurn_work.tfa.number == tfa) drop_current_tfa();
      (void)clostfa_ma(tfa);  // the command's outcome is the timestamp's
    }
    return;
  }
  if (pk.pk_arg4 != 1) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  int tfa = pk.pk_arg;
  std::string name;
  if (pk.pk_name == nullptr || *pk.pk_name == '\0') {
    const txtchan_slot* s = channel_in_range(pk.pk_chan) ? slot_of(pk.pk_chan) : nullptr;
    if (s == nullptr) {
      err_vurn(pk, VE_TXTCHAN_CLOSED);
      return;
    }
    tfa = s->tfa;
    name.assign(s->name, strnlen(s->name, sizeof s->name));
  } else {
    name = std::string(packet_name(pk.pk_name));
  }
  if (tfa < 0 || tfa >= kTfaSlots) {
    err_vurn(pk, VE_TFA_RANGE);
    return;
  }
  if (!tfa_held_by_me(tfa)) {
    set_status(pk, TextStatus::kTfaNotHeld);
    return;
  }
  IndexSession index;
  if (!index.begin(pk, tfa)) return;
  EntryPlace at;
  tfadir_entry e;
  IndexResult r = tfadir_lookup(index.fd(), index.header, name, at, e);
  if (r != IndexResult::kOk) {
    index_failure(pk, r, Missing::kNotFound);
    return;
  }
  if (set) {
    e.timestamp = static_cast<std::uint32_t>(pk.pk_recno);
    r = tfadir_rewrite(index.fd(), index.header, at, e);
    if (r != IndexResult::kOk) {
      index_failure(pk, r, Missing::kCorrupt);
      return;
    }
  }
  pk.pk_rrecno = e.timestamp;
}

void txtchmng_findtfile(vurn_packet& pk) {
  const int tfa = pk.pk_opt;
  if (tfa == kTfaRefused) {
    set_status(pk, TextStatus::kTfaRefusedForFind);
    return;
  }
  if (!tfa_number_held(tfa)) {
    set_status(pk, TextStatus::kTfaNotHeld);
    return;
  }
  if (!printable(pk.pk_name)) {
    set_status(pk, TextStatus::kBadArgument);
    return;
  }
  IndexSession index;
  if (!index.begin(pk, tfa)) return;
  EntryPlace at;
  tfadir_entry e;
  const IndexResult r = tfadir_lookup(index.fd(), index.header, packet_name(pk.pk_name), at, e);
  if (r != IndexResult::kOk) {
    index_failure(pk, r, Missing::kNotFound);
    return;
  }
  const std::string dir = index.dir(pk);
  if (dir.empty()) return;
  const std::string path = dir + "/" + entry_host_name(e);
  if (pk.pk_buffer != nullptr) std::snprintf(pk.pk_buffer, kHostPathMax, "%s", path.c_str());
  pk.pk_code = e.type;
  std::memcpy(pk.pk_rname, &e.timestamp, sizeof e.timestamp);
}

void txtchmng_gettftype(vurn_packet& pk) {
  const int chan = pk.pk_opt;
  const txtchan_slot* s = channel_in_range(chan) ? slot_of(chan) : nullptr;
  if (s == nullptr) {
    err_vurn(pk, VE_FILE_CLOSED);
    return;
  }
  pk.pk_code = static_cast<std::int16_t>(s->converted);
}

}  // namespace vurn
