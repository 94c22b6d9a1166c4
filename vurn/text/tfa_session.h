// The index of one text file area for the length of one text command: made
// the process's current TFA, held under its header lock, and looked up by
// document name.
#pragma once

#include <string>
#include <string_view>

#include "vurn/engine/result.h"
#include "vurn/text/tfa_index.h"

namespace vurn {

// What a name missing from the index means to the command: the document is
// not there (status 2), or the index is damaged (an entry it must hold).
enum class Missing { kNotFound, kCorrupt };
// An index operation's outcome as the command's: corrupt VURN error 1, a
// host error status -1, kNotFound as `missing` says.
[[nodiscard]] Result index_result(IndexResult r, Missing missing);

class IndexSession {
 public:
  IndexSession() = default;
  ~IndexSession() { end(); }
  IndexSession(const IndexSession&) = delete;
  IndexSession& operator=(const IndexSession&) = delete;

  // The TFA's index opened as the current TFA's (status 1 when this process
  // does not hold the TFA), its header lock taken and the header read.
  [[nodiscard]] Result begin(int tfa);
  // Gives the header lock up (also when the session ends).
  void end();
  int fd() const { return fd_; }
  // The TFA's directory path.
  [[nodiscard]] Result dir(std::string& out) const;
  // The live entry of `name`; its absence as `missing` says.
  [[nodiscard]] Result lookup(std::string_view name, Missing missing, EntryPlace& at, tfadir_entry& e) const;

  tfadir_header header;  // as read by begin, kept in step by the caller's writes

 private:
  int fd_ = -1;  // the current TFA's index descriptor while the lock is held, else -1
};

// The host name of an entry's document.
std::string entry_host_name(const tfadir_entry& e);

}  // namespace vurn
