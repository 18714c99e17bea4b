// The page's server: HTTP on its own threads (cpp-httplib), the live board's state to the
// browser as server-sent events, the browser's requests into the live board's command queue.
//
//   GET  /                the page (index.html, app.js, style.css from the page directory)
//   GET  /board           the board as drawn (LiveBoard::description)
//   GET  /state           the latest state
//   GET  /events          the states as they are published (text/event-stream)
//   POST /command         one command as text ("set distance=500mm", "pause", "keys hi\r");
//                         the answer: {"ok":true} or {"ok":false,"error":"..."}
//
// It never waits for the run and the run never waits for it: the states are the latest only,
// commands wait in a bounded queue, and a browser that stops reading loses its connection after
// the write time-out instead of holding anything up.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace lpcsim {

class LiveBoard;

// The folder of the page's files in this checkout.
std::string pageDir();

class WebServer {
 public:
  static constexpr unsigned kMostStreams = 8;  // event streams open at once

  // Listens on `host`:`port` (0: a free port) and serves the files of `pageDir`; throws
  // std::runtime_error saying why when it cannot listen.
  WebServer(LiveBoard& live, const std::string& host, uint16_t port, std::string pageDir);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  uint16_t port() const { return port_; }
  // Where the page is: "http://127.0.0.1:PORT/".
  std::string address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string host_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace lpcsim
