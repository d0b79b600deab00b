/*
 * Builds a PEM root set that appends the extra certificates after the given roots, or after the
 * built-in bundle when no roots are given.
 */
#include "http/ca_bundle.h"

namespace quarlane::http {

std::shared_ptr<const std::string> with_extra_roots(const std::shared_ptr<const std::string>& roots,
                                                    std::string_view pem) {
  auto extended = std::make_shared<std::string>(roots ? std::string_view(*roots) : ca_bundle());
  // The newline keeps the appended PEM from joining the last line of the existing bundle when that
  // bundle does not end in one.
  extended->append("\n").append(pem);
  return extended;
}

}  // namespace quarlane::http
