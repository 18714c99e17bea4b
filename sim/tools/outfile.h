// Output files made as a whole: written under a temporary name beside the file and renamed into
// place once complete, so that the file at PATH is always either what it was before or a whole
// new one (a run refused or killed half-way leaves an older file as it was), and a reader
// watching PATH never sees half of it.
#pragma once
#include <cstdio>
#include <string>

namespace lpcsim {

class OutputFile {
 public:
  // Opens a temporary file beside `path`; throws std::runtime_error ("PATH: cannot write:
  // reason") when it cannot.
  explicit OutputFile(std::string path);
  ~OutputFile();  // an uncommitted file is removed, PATH left as it was
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() const { return f_; }
  const std::string& path() const { return path_; }
  // Flushes, closes and renames the file into place; throws std::runtime_error with the path
  // and the reason when any of it failed (a full disk, a quota): PATH is then left as it was.
  void commit();

 private:
  std::string path_, temp_, target_;
  std::FILE* f_ = nullptr;
};

// Whether two paths name the same file: the same file on disk when both exist, else the same
// path once made absolute and normal ("./a.vcd" and "a.vcd").
bool sameFile(const std::string& a, const std::string& b);

}  // namespace lpcsim
