#include "board/tomlfile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "board/boardfile.h"

namespace lpcsim {

namespace {

bool bareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The first dotted key with more than kMaxKeyParts parts, as its line (0: none). Walks the
// text once, skipping strings and comments; a dot between key characters or quoted keys adds a
// part, anything else ends the key.
int lineOfTooDeepKey(std::string_view text) {
  int line = 1;
  size_t dots = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      dots = 0;
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      const bool multi = text.substr(i, 3) == std::string(3, c);
      const std::string_view close = multi ? std::string_view(c == '"' ? "\"\"\"" : "'''") : std::string_view(&text[i], 1);
      size_t j = i + (multi ? 3 : 1);
      for (; j < text.size(); ++j) {
        if (c == '"' && text[j] == '\\') {
          ++j;
          continue;
        }
        if (text[j] == '\n') {
          if (!multi) break;  // an unclosed string: the parser says so
          ++line;
        }
        if (text.substr(j, close.size()) == close) break;
      }
      i = j + (multi ? 2 : 0);
    } else if (c == '.') {
      if (++dots >= kMaxKeyParts) return line;
    } else if (!bareKeyChar(c) && c != ' ' && c != '\t') {
      dots = 0;
    }
  }
  return 0;
}

}  // namespace

std::string readTomlFile(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BoardError(path + ": cannot open the " + what);
  std::string text;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxTomlBytes)
      throw BoardError(path + ": the " + what + " is larger than " + std::to_string(kMaxTomlBytes >> 20) +
                       " MB; is it the right file?");
  }
  if (in.bad()) throw BoardError(path + ": cannot read the " + what + ": " + std::strerror(errno ? errno : EIO));
  return text;
}

toml::table parseToml(std::string_view text, const std::string& path) {
  if (text.size() > kMaxTomlBytes)
    throw BoardError(path + ": larger than " + std::to_string(kMaxTomlBytes >> 20) + " MB; is it the right file?");
  if (int line = lineOfTooDeepKey(text))
    throw BoardError(path + ":" + std::to_string(line) + ": a dotted key of more than " + std::to_string(kMaxKeyParts) +
                     " parts");
  try {
    return toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw BoardError(path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  }
}

}  // namespace lpcsim
