// Closing a listening socket so that its port is free when the call returns. The kernel's
// event wait takes a reference of its own to a socket while it looks at it: a socket closed
// in that moment lives on, still listening, until the runtime's wait next returns, which on
// an idle runtime can be much later. Taken out of the wait's set first, it is gone with its
// descriptor.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace quarlane::platform {

// Ends the acceptor's waits (with operation_aborted) and closes it; nothing when it is not
// open.
void close_listening(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace quarlane::platform
