#include "cli/webpage.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "board/session.h"
#include "web/live.h"
#include "web/server.h"

namespace lpcsim {

WebPage::WebPage() = default;
WebPage::~WebPage() {
  server_.reset();  // the server's threads end before the board they read goes
  live_.reset();
}

int WebPage::attach(Run& run, const std::string& host, const std::string& port) {
  unsigned long number = 0;
  if (!port.empty()) {
    char* end = nullptr;
    number = std::strtoul(port.c_str(), &end, 10);
    if (*end || !std::isdigit(static_cast<unsigned char>(port[0])) || number == 0 || number > 65535)
      return fail("--web: '" + port + "' is not a port");
  }
  LiveBoard::RunControl control;
  control.pause = [&run](bool paused) { run.pause(paused); };
  control.pace = [&run](double factor) { run.setPace(factor); };
  // A person watches the page: the board runs in real time until the page says otherwise.
  run.setPace(1);
  live_ = std::make_unique<LiveBoard>(run.session(), control, 1.0);
  try {
    server_ = std::make_unique<WebServer>(*live_, host, static_cast<uint16_t>(number), pageDir());
  } catch (const std::runtime_error& e) {
    return fail(e.what());
  }
  LiveBoard* live = live_.get();
  run.subscribe([live](const Observation& o) { live->heard(o.when, o.text); });
  run.everySlice([live] { live->slice(); });
  std::printf("lpcsim: the board's page is at %s\n", server_->address().c_str());
  std::fflush(stdout);
  return kExitOk;
}

void WebPage::ended(const std::string& why) {
  if (live_) live_->ended(why);
}

}  // namespace lpcsim
