#include "tools/outfile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace lpcsim {

namespace {
// errno keeps the reason, for callers that tell it themselves.
std::runtime_error cannotWrite(const std::string& path, int why) {
  errno = why ? why : EIO;
  return std::runtime_error(path + ": cannot write: " + std::strerror(why ? why : EIO));
}
}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A link is followed: the file it names is the one replaced.
  const fs::path p = fs::is_symlink(path_, ec) && fs::exists(path_, ec) ? fs::canonical(path_, ec) : fs::path(path_);
  if (p.filename().empty()) throw cannotWrite(path_, EISDIR);
  if (fs::is_directory(p, ec)) throw cannotWrite(path_, EISDIR);
  if (fs::exists(p, ec) && !fs::is_regular_file(p, ec)) {
    // A device or a pipe (/dev/stdout, a FIFO) is written as it is: there is nothing to replace.
    f_ = std::fopen(path_.c_str(), "w");
    if (!f_) throw cannotWrite(path_, errno);
    return;
  }
  std::string dir = p.parent_path().string();
  if (dir.empty()) dir = ".";
  std::string name = dir + "/." + p.filename().string() + ".XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw cannotWrite(path_, errno);
  // A new file gets the permissions any program's would (mkstemp makes it private).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  f_ = ::fdopen(fd, "w");
  if (!f_) {
    const int why = errno;
    ::close(fd);
    ::unlink(name.c_str());
    throw cannotWrite(path_, why);
  }
  temp_ = name;
  target_ = p.string();
}

OutputFile::~OutputFile() {
  const int saved = errno;
  if (f_) std::fclose(f_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  errno = saved;
}

void OutputFile::commit() {
  if (!f_) return;
  errno = 0;
  bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
  int why = errno;
  if (std::fclose(f_) != 0 && ok) {
    ok = false;
    why = errno;
  }
  f_ = nullptr;
  if (ok && !temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    why = errno;
  }
  if (!ok) throw cannotWrite(path_, why);
  temp_.clear();
}

bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return pa == pb;
}

}  // namespace lpcsim
