// Text that goes into one line of what lpcsim prints: control characters in what a user gave
// (a line feed in a value, a tab in a name) shown escaped instead of breaking the line.
#pragma once
#include <string>

namespace lpcsim {

// `text` with \n, \r and \t written as such and any other control character (and DEL) as \xHH.
std::string oneLine(const std::string& text);

}  // namespace lpcsim
