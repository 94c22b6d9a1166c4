// A ConvertUi for tests of the tape access and the conversion without a
// screen: it records what they show, answers error windows and questions
// from a script, gives message texts as their key and arguments, and puts
// the cartridge asked for into the drive (the device path, a link) when it
// waits for a key.
#pragma once

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tapeload/screens/levels.h"
#include "tapeload/conversion/convert_ui.h"

namespace tapetest {

struct ShownError {
  std::string key;
  std::string arg;
  int error_number = 0;
  int mode = 0;
};

class FakeUi : public tapeload::ConvertUi {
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
  // Answers of the questions for a name and a size, in order: "" and the
  // proposed size when none is left.
  std::deque<std::string> names;
  std::deque<int> sizes;
  std::vector<std::string> sizes_asked;   // "device volume name proposed"
  std::vector<std::string> shown;         // soft copy: entries, progress and report lines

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

  std::string text(const char* key, std::initializer_list<tapeload::TextArg> args) override {
    std::string line = key;
    for (const tapeload::TextArg& a : args) line += " " + a.shown();
    return line;
  }
  std::string ask_name() override {
    if (names.empty()) return "";
    std::string name = names.front();
    names.pop_front();
    return name;
  }
  int ask_size(int device, const std::string& volume, const std::string& name, int proposed) override {
    sizes_asked.push_back(std::to_string(device) + " " + volume + " " + name + " " + std::to_string(proposed));
    if (sizes.empty()) return proposed;
    const int size = sizes.front();
    sizes.pop_front();
    return size;
  }
  void show_entry(const std::string& line) override { shown.push_back("entry " + line); }
  void show_progress(int row, const std::string& line) override {
    shown.push_back("row " + std::to_string(row) + " " + line);
  }
  void show_report_line(const std::string& line) override { shown.push_back("report " + line); }
  [[noreturn]] void vurn_error(const tapeload::TextArg& argument, int code) override {
    errors.push_back({"VURN " + std::to_string(code), argument.shown(), 0, tapeload::kFatal});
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
