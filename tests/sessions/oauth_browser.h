// The browser's side of a sign-in, for tests: a free loopback port for the listener, the
// redirect request the browser sends after consent, and the query of an address.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <map>
#include <string>

namespace quarlane::testing {

inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// One request line to the listener on `port`, then the whole answer.
inline std::string browser_redirect(std::uint16_t port, const std::string& target) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket browser(io);
  browser.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  asio::write(browser, asio::buffer(request));
  std::string seen;
  boost::system::error_code ec;
  asio::read(browser, asio::dynamic_buffer(seen), ec);
  return seen;
}

inline std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> pairs;
  auto parsed = boost::urls::parse_uri(url);
  EXPECT_TRUE(parsed) << url;
  if (parsed) {
    for (const auto& p : parsed->params()) pairs[p.key] = p.value;
  }
  return pairs;
}

}  // namespace quarlane::testing
