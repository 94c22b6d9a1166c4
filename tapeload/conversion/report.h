// The conversion report: a new file of the installation's scratch
// directory, paged on the screen afterwards and printed on request.
#pragma once

#include <string>
#include <string_view>

namespace tapeload {

// The report file, closed when it goes.
class Report {
 public:
  Report() = default;
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Makes a new file "cnvrXXXXXX" (mode 0600) in the tmp directory of the
  // KWE root; false with errno when it cannot be made. A name another user
  // planted there is never opened: mkstemp makes the file exclusively.
  bool create();
  // Appends text; a failure is the fatal host error "write".
  void write(std::string_view text);
  void close();

  bool exists() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Rows of a page of the pager; lines are cut to kReportLineMax characters.
inline constexpr int kPagerRows = 22;
inline constexpr int kReportLineMax = 79;

// Shows every line of the report page by page: 22 lines from row 0, then
// "RETMORE" and a key; each further page begins with "ListHeading" at row
// 0 and goes on at row 2; "RETCONT" and a key at the end.
void page_report(const std::string& path);

// Prints the report: pr with its path into lp -s, two programs joined by a
// pipe, each started on an argument vector (never through a shell). False
// when either did not run through.
bool cnv_print_report(const std::string& path);

}  // namespace tapeload
