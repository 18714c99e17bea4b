#include "web/server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "web/live.h"

#ifndef LPCSIM_PAGE_DIR
#define LPCSIM_PAGE_DIR "sim/web/page"
#endif

namespace lpcsim {

std::string pageDir() { return LPCSIM_PAGE_DIR; }

namespace {

struct PageFile {
  std::string type;
  std::string body;
};

// The page's files, read once at the start: what is served is fixed, and a missing file is
// told before the run instead of as a broken page.
std::map<std::string, PageFile> readPage(const std::string& dir) {
  const std::pair<const char*, const char*> files[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
  };
  std::map<std::string, PageFile> out;
  for (const auto& [name, type] : files) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("--web: the page's file " + dir + "/" + name + " cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    out["/" + std::string(name)] = {type, text.str()};
  }
  out["/"] = out["/index.html"];
  return out;
}

}  // namespace

struct WebServer::Impl {
  LiveBoard* live = nullptr;
  httplib::Server http;
  std::map<std::string, PageFile> page;
  std::atomic<unsigned> streams{0};
  std::atomic<bool> listenEnded{false};
};

WebServer::WebServer(LiveBoard& live, const std::string& host, uint16_t port, std::string pageDir)
    : impl_(std::make_unique<Impl>()), host_(host) {
  Impl& im = *impl_;
  im.live = &live;
  im.page = readPage(pageDir);
  httplib::Server& http = im.http;
  // Enough threads for every event stream and the requests beside them.
  http.new_task_queue = [] { return new httplib::ThreadPool(kMostStreams + 4); };
  http.set_payload_max_length(4096);
  http.set_write_timeout(5, 0);
  http.set_read_timeout(5, 0);
  http.set_keep_alive_max_count(1000);

  for (const auto& [path, file] : im.page) {
    const PageFile* f = &file;
    http.Get(path, [f](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(f->body, f->type);
    });
  }
  http.Get("/board", [&live](const httplib::Request&, httplib::Response& res) {
    res.set_content(live.description(), "application/json");
  });
  http.Get("/state", [&live](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    res.set_content(*live.snapshots().latest(), "application/json");
  });
  http.Get("/events", [&live, &im](const httplib::Request&, httplib::Response& res) {
    if (im.streams.fetch_add(1) >= kMostStreams) {
      im.streams.fetch_sub(1);
      res.status = 503;
      res.set_content("too many pages open on this run", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    struct Sent {
      uint64_t seen = ~0ull, sent = ~0ull;
    };
    auto at = std::make_shared<Sent>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [&live, at](size_t, httplib::DataSink& sink) {
          // One event a call: the latest state, or a comment now and then to keep the line open;
          // once the run is over and its last state sent, the stream ends.
          std::shared_ptr<const std::string> s = live.snapshots().waitNewer(at->seen, std::chrono::milliseconds(1000));
          const bool fresh = at->seen != at->sent && !s->empty();
          if (!fresh && live.snapshots().closed()) {
            sink.done();
            return true;
          }
          const std::string event = fresh ? "data: " + *s + "\n\n" : std::string(": waiting\n\n");
          if (!sink.write(event.data(), event.size())) return false;
          at->sent = at->seen;
          return true;
        },
        [&im](bool) { im.streams.fetch_sub(1); });
  });
  http.Post("/command", [&live, this](const httplib::Request& req, httplib::Response& res) {
    // Only the page itself may command the run: a page of another site the browser has open
    // sends its own origin along.
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      const std::string p = ":" + std::to_string(port_);
      if (origin != "http://127.0.0.1" + p && origin != "http://localhost" + p && origin != "http://" + host_ + p) {
        res.status = 403;
        res.set_content("{\"ok\":false,\"error\":\"commands come only from the page of this run\"}", "application/json");
        return;
      }
    }
    CommandQueue::Command c;
    c.text = req.body;
    c.answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = c.answer->get_future();
    std::string error;
    if (c.text.empty()) {
      error = "an empty command";
    } else if (!live.commands().push(std::move(c))) {
      error = "too many commands waiting; the run takes them at its next step";
    } else if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      error = "the run did not take the command within 5 s";
    } else {
      error = answer.get();
    }
    res.set_content(error.empty() ? std::string("{\"ok\":true}") : "{\"ok\":false,\"error\":" + jsonString(error) + "}",
                    "application/json");
  });

  const int bound = port ? (http.bind_to_port(host.c_str(), port) ? port : -1) : http.bind_to_any_port(host.c_str());
  if (bound <= 0)
    throw std::runtime_error("--web: cannot listen on " + host + ":" + (port ? std::to_string(port) : "a free port") +
                             (port ? " (in use, or not an address of this host)" : ""));
  port_ = static_cast<uint16_t>(bound);
  thread_ = std::thread([this] {
    impl_->http.listen_after_bind();
    impl_->listenEnded = true;
  });
  // Until the server's loop runs, a stop() would be missed by it (and the loop would go on for
  // good): the server is handed out only once it runs.
  while (!impl_->http.is_running() && !impl_->listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WebServer::~WebServer() {
  impl_->live->snapshots().close();  // the event streams end
  impl_->http.stop();
  if (thread_.joinable()) thread_.join();
}

std::string WebServer::address() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + "/";
}

}  // namespace lpcsim
