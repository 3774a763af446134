#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests under Wine: it starts with the test,
// answers GET requests from a table and is stopped (and joined) when the test ends. One request
// per connection; every answer closes the connection.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ksn::test {

struct Route {
  int status = 200;
  std::string body;
  // When set, only this many bytes of the body are sent before the connection is closed, while
  // Content-Length still announces the whole body.
  std::size_t cut_after = std::string::npos;
  std::string headers = {};  // extra header lines, each ending in CR LF
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Routes are looked up by the request's path; unknown paths answer 404.
  void route(const std::string& path, Route r);
  // "http://127.0.0.1:PORT"
  std::string base() const;

 private:
  void serve();
  void answer(std::uintptr_t client);

  std::uintptr_t listener_;
  std::uint16_t port_ = 0;
  std::mutex lock_;
  std::map<std::string, Route> routes_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ksn::test
