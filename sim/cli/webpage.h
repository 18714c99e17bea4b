// `lpcsim run --web`: the board on a page in the browser, served while the run goes on. The
// page is a client of the run like the printer: it hears the run's lines, and between slices
// its commands are carried out and the board's state is published for it.
#pragma once
#include <memory>
#include <string>

#include "cli/run.h"

namespace lpcsim {

class LiveBoard;
class WebServer;

class WebPage {
 public:
  // After run.attachOutputs(): serves the page on host:port ("" for a free port), prints its
  // address and hooks into the run. Returns kExitOk or the status of the one-line error.
  int attach(Run& run, const std::string& host, const std::string& port);
  // The run is over: the page shows why, and the server stops with this object.
  void ended(const std::string& why);
  WebPage();
  ~WebPage();

 private:
  std::unique_ptr<LiveBoard> live_;
  std::unique_ptr<WebServer> server_;
};

}  // namespace lpcsim
