/*
 * Serves canned HTTP answers to a test from one background thread, which accepts a client, answers
 * it and closes it before taking the next. The constructor returns with the port already
 * listening, so base() is usable at once. The test's thread and the serving thread share the route
 * table and the stop flag, both under lock_. Destruction sets the flag, wakes the thread, joins it
 * and only then closes the listener.
 */
#include "loopback_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

namespace ksn::test {

namespace {

struct WinsockStart {
  WinsockStart() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("winsock does not start");
  }
  ~WinsockStart() { WSACleanup(); }
};

// send may take fewer bytes than offered, so the loop resumes at done. The 1 MiB cap keeps each
// length within int: a 2.5 MiB body needs at least three calls. A failed send drops the rest
// silently.
void send_all(SOCKET s, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    int n = send(s, bytes.data() + done, static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20)), 0);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

LoopbackServer::LoopbackServer() {
  // Initialised once, by the first server, and cleaned up at process exit, so later servers reuse
  // it.
  static WinsockStart winsock;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below writes the choice back into addr.
  addr.sin_port = 0;
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    throw std::runtime_error("the loopback server cannot listen");
  }
  listener_ = s;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The lock must be released before the join, because serve() takes it after each accept.
    stopping_ = true;
  }
  // A connection of our own wakes the accept call, which then sees the flag.
  SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  connect(wake, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  thread_.join();
  closesocket(wake);
  closesocket(static_cast<SOCKET>(listener_));
}

void LoopbackServer::route(const std::string& path, Route r) {
  std::lock_guard<std::mutex> hold(lock_);
  routes_[path] = std::move(r);
}

std::string LoopbackServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::serve() {
  try {
    for (;;) {
      SOCKET client = accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) {
          if (client != INVALID_SOCKET) closesocket(client);
          return;
        }
      }
      if (client == INVALID_SOCKET) continue;
      answer(client);
      closesocket(client);
    }
  } catch (...) {
    // A test thread must not end the process; the test sees the missing answers.
  }
}

void LoopbackServer::answer(std::uintptr_t socket_value) {
  SOCKET client = static_cast<SOCKET>(socket_value);
  DWORD wait_ms = 10000;  // a client that never finishes its request does not stall the others for long
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms), sizeof wait_ms);
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    int n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
    // Anything but a plain GET (a TLS greeting, say) is hung up on at once.
    if (request[0] != 'G') return;
  }
  std::size_t first = request.find(' ');
  // For "GET /a.bin HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from 4.
  // A query string stays part of it.
  std::size_t second = request.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return;
  std::string path = request.substr(first + 1, second - first - 1);
  Route r;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = routes_.find(path);
    // Copied, so that sending needs no lock and route() may replace the entry meanwhile.
    r = it != routes_.end() ? it->second : Route{404, "not here"};
  }
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " Answer\r\nContent-Length: " + std::to_string(r.body.size()) +
                     "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n" + r.headers + "\r\n";
  send_all(client, head);
  // substr clamps, so a cut beyond the body's end sends it whole; 0 sends the head alone.
  send_all(client, r.cut_after == std::string::npos ? r.body : r.body.substr(0, r.cut_after));
  shutdown(client, SD_SEND);
}

}  // namespace ksn::test
