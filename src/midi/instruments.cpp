// SPDX-License-Identifier: GPL-3.0-or-later
#include "instruments.h"

#include <charconv>

namespace virello {

// Narrows the view past blanks and one sign, then converts the bare digits; a typed 500 gives the
// same result as a failure, and IsProgramNumber turns both away.
int ParseProgramNumber(std::string_view text) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return kNotANumber;
  text.remove_prefix(start);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars would take a second sign: only digits may follow the one sign.
  if (text.empty() || text.front() < '0' || text.front() > '9') return kNotANumber;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return kNotANumber;
  // The digits alone were parsed, so value is not negative here and negating it cannot overflow.
  if (negative) value = -value;
  // from_chars reports only long long overflow: 3000000000 gets this far and must stop before the
  // cast.
  if (value < INT32_MIN || value > INT32_MAX) return kNotANumber;
  return static_cast<int>(value);
}

}  // namespace virello
