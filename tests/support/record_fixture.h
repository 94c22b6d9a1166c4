// Fixture for tests of the record commands: a logged-on process with one
// keyed file open on a channel, and short forms of the record calls that
// take and give strings.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/chan_fixture.h"
#include "tests/support/keyed_check.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/engine/vurn_work.h"

namespace testsupport {

// What a call gave back.
struct CallResult {
  int result = 0;
  int status = 0;
  int errcode = 0;
  int rec = 0;         // c_rec after the call
  std::string data;    // reads: the record
  std::string key;     // reads: c_key
};

class RecordTest : public ChannelTest {
 protected:
  static constexpr int kChan = 3;

  // Makes host file `host` (.dat or .dir) and opens it on kChan.
  void open_keyed(const KeyedSpec& spec, const std::string& host = "file") {
    spec_ = spec;
    path_ = make_keyed(host, spec);
    std::string name = host;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const int opened = spec.kind == KeyedFileKind::kDirectory ? c_opdir(kChan, name.c_str())
                                                              : c_opdata(kChan, name.c_str());
    ASSERT_EQ(opened, 1) << status_text();
  }

  static CallResult done(int result, const char* buffer = nullptr) {
    CallResult r{result, c_status, c_errcode, c_rec, "", ""};
    if (buffer != nullptr && result == 1) {
      r.data.assign(buffer, static_cast<std::size_t>(c_strl));
      r.key = c_key;
    }
    return r;
  }
  static void set_key(const std::string& key) {
    std::memset(c_key, 0, sizeof c_key);
    std::memcpy(c_key, key.data(), std::min(key.size(), sizeof c_key - 1));
  }
  // length -1: the data's size.
  CallResult wrkey(const std::string& key, const std::string& data, int rec = 0, int length = -1,
                   int flags = 0) {
    set_key(key);
    c_rec = rec;
    std::memcpy(buffer_, data.data(), data.size());
    return done(c_wrkey(buffer_, kChan, length < 0 ? static_cast<int>(data.size()) : length, flags));
  }
  CallResult wrrec(int rec, const std::string& data, const std::string& key = "", int flags = 0) {
    set_key(key);
    c_rec = rec;
    std::memcpy(buffer_, data.data(), data.size());
    return done(c_wrrec(buffer_, kChan, static_cast<int>(data.size()), flags));
  }
  CallResult rdkey(const std::string& key, int rec = 0, int flags = 0) {
    set_key(key);
    c_rec = rec;
    std::memset(buffer_, 0, sizeof buffer_);
    return done(c_rdkey(buffer_, kChan, flags), buffer_);
  }
  CallResult rdrec(int rec, int flags = 0) {
    c_rec = rec;
    std::memset(buffer_, 0, sizeof buffer_);
    return done(c_rdrec(buffer_, kChan, flags), buffer_);
  }
  CallResult wrback(const std::string& data) {
    std::memset(buffer_, '#', sizeof buffer_);
    std::memcpy(buffer_, data.data(), data.size());
    return done(c_wrback(buffer_));
  }
  CallResult del(int rec, int flags = 0) {
    c_rec = rec;
    return done(c_delete(kChan, flags));
  }

  // For the body of a forked child: byte-range locks are not inherited, so
  // the child forgets the index and record locks its parent's state says it
  // holds.
  static void forget_inherited_locks() {
    vurn::vurn_work.data.index_lock = vurn::IndexLockState{};
    vurn::vurn_work.rec_lock = vurn::rec_lock_ctx{};
  }

  // Reads the file through a descriptor of its own: closing it drops this
  // process's locks on the file, so call it while none is held.
  KeyedFileReport report() const {
    return check_keyed_file(path_, spec_.kind == KeyedFileKind::kDirectory);
  }

  static constexpr int kNowait = 0x80;
  static constexpr int kLock = 0x40;

  KeyedSpec spec_;
  std::string path_;
  char buffer_[512] = {};
};

}  // namespace testsupport
