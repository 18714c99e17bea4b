// Reading lpcsim's TOML files (boards, scenarios) with bounds a hostile file cannot pass: a size
// limit, so that memory stays in proportion to a small file, and a limit on the parts of a
// dotted key (a.b.c...), which the TOML library would otherwise follow by recursion until the
// stack overflows. Errors are BoardErrors of one line with the file and line.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace lpcsim {

constexpr size_t kMaxTomlBytes = size_t{4} << 20;  // far beyond any board or scenario
constexpr size_t kMaxKeyParts = 32;               // a.b.c: far beyond PART.PARAMETER

// The text of the file at `path` (a `what`: "board file", "scenario"); BoardError when it
// cannot be read or is larger than kMaxTomlBytes.
std::string readTomlFile(const std::string& path, const std::string& what);

// `text` parsed as TOML, after the key check; BoardError "PATH:LINE: reason" otherwise.
toml::table parseToml(std::string_view text, const std::string& path);

}  // namespace lpcsim
