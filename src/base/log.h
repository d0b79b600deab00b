// The program's log: a few plain lines on standard error. Every writer goes through
// `log_line`, which puts each line out whole whatever threads log at the same time.
#pragma once

#include <string_view>

namespace quarlane {

// Writes `line` and a line feed to standard error in one write, under one lock.
void log_line(std::string_view line);

}  // namespace quarlane
