#include "platform/listening_socket.h"

#include <unistd.h>

namespace quarlane::platform {

void close_listening(boost::asio::ip::tcp::acceptor& acceptor) {
  if (!acceptor.is_open()) return;
  boost::system::error_code ec;
  // Releasing takes the socket out of the reactor's epoll set, which waits for a look under
  // way to end, and hands its descriptor back: closing that is then the last reference.
  const int descriptor = acceptor.release(ec);
  if (ec) {
    acceptor.close(ec);
    return;
  }
  ::close(descriptor);
}

}  // namespace quarlane::platform
