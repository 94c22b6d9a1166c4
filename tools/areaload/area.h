// What areaload and areadump share: the "dev%vol%area%file" target, the
// logon as user 128, the opening of the text file area with its index, and
// the logoff however the run ends.
#pragma once

#include <string>

namespace areaload {

inline constexpr int kUser = 128;
inline constexpr int kIndexChannel = 20;
inline constexpr int kTextChannel = 10;

// "dev%vol%area%file": the device as a decimal number; the file name is
// everything after the third '%' (it may hold '%' itself).
struct Target {
  int device = 0;
  std::string volume, area, name;
};
Target split_target(const std::string& spec);

// The logon, given up again when the run ends.
class Session {
 public:
  // program: "areaload" or "areadump", the prefix of its messages.
  explicit Session(const char* program) : program_(program) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Logs on; false after the message.
  bool logon();
  // Opens the device, the volume, the area and its index (kIndexChannel);
  // false after the message of the step that failed.
  bool open_area(const Target& target);
  int tfa() const { return tfa_; }

 private:
  const char* program_;
  bool on_ = false;
  int tfa_ = -1;
};

}  // namespace areaload
