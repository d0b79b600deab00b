// The display text of a file-system error as the page sees it: the system's message for
// the code, then " (os error <code>)".
#pragma once

#include <string>
#include <system_error>

namespace quarlane::platform {

std::string system_error_text(int code);
std::string system_error_text(const std::error_code& error);

}  // namespace quarlane::platform
