// A TapeUi for tests of the tape access without a screen: it records what
// the tape access shows, answers error windows from a script, and puts the
// cartridge asked for into the drive (the device path, a link) when it
// waits for a key.
#pragma once

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tapeload/levels.h"
#include "tapeload/tape_ui.h"

namespace tapetest {

struct ShownError {
  std::string key;
  std::string arg;
  int error_number = 0;
  int mode = 0;
};

class FakeUi : public tapeload::TapeUi {
 public:
  // The drive: `device` is made a link to cartridge file n (files[n - 1])
  // when cartridge n is asked for; InsertMedia asks for `first`.
  std::string device;
  std::vector<std::string> files;
  int first = 1;
  // Answers of the windows with choices, in order; 1 when none is left.
  std::deque<int> answers;

  std::vector<std::string> statuses;  // keys, with the cartridge number of InsertMediaN
  std::vector<ShownError> errors;
  // Called for every window before it is answered.
  std::function<void(const ShownError&)> on_error;

  void status(const char* key, std::initializer_list<tapeload::TextArg> args) override {
    std::string line = key;
    for (const tapeload::TextArg& a : args) line += " " + a.shown();
    statuses.push_back(line);
    if (line == "InsertMedia") insert(first);
    if (line.rfind("InsertMediaN ", 0) == 0) insert(std::stoi(line.substr(13)));
  }
  void wait_key() override {}
  void settle() override {}
  int error(const char* key, const char* /*help*/, const tapeload::TextArg& arg, int error_number,
            int mode) override {
    errors.push_back({key, arg.shown(), error_number, mode});
    if (on_error) on_error(errors.back());
    if (mode == tapeload::kFatal) throw tapeload::LevelJump{tapeload::Level::kTop};
    if (answers.empty()) return 1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  [[noreturn]] void host_error(const char* operation, const char* path) override {
    errors.push_back({operation, path, errno, tapeload::kFatal});
    throw tapeload::LevelJump{tapeload::Level::kTop};
  }

  // The keys of the windows shown, in order.
  std::vector<std::string> error_keys() const {
    std::vector<std::string> keys;
    for (const ShownError& e : errors) keys.push_back(e.key);
    return keys;
  }
  // How often cartridges were asked for.
  int media_requests() const {
    int n = 0;
    for (const std::string& s : statuses) n += s.rfind("InsertMedia", 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  void insert(int n) {
    if (device.empty() || n < 1 || n > static_cast<int>(files.size())) return;
    std::error_code ec;
    std::filesystem::remove(device, ec);
    std::filesystem::create_symlink(files[static_cast<std::size_t>(n - 1)], device);
  }
};

}  // namespace tapetest
