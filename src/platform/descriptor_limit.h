// The process's limit of open descriptors. The usual soft limit (1,024) is far below what a
// busy process may need: every connection, file and pipe takes one, and the sign-in's
// listener takes one per connection a local program opens to it.
#pragma once

namespace quarlane::platform {

// At start-up: raises the soft limit of open descriptors to the hard one. A failure leaves
// the limit as it was.
void raise_descriptor_limit();

}  // namespace quarlane::platform
