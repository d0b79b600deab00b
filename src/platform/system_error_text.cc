#include "platform/system_error_text.h"

#include <cstring>

namespace quarlane::platform {

std::string system_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not be the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return system_error_text(error.value());
  }
  return error.message();
}

}  // namespace quarlane::platform
