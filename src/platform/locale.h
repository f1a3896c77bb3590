// Date and time texts in the user's locale.
#pragma once

#include <cstddef>
#include <string>

#include "platform/clock.h"

namespace kxp {

// Buffer size of one locale text, terminator included.
constexpr size_t kLocaleTextSize = 260;

// The date of t in the user's default short-date format; the time fields are
// ignored. False, with out empty, when the date is not a calendar date the
// system can format or the text does not fit.
bool FormatLocaleShortDate(const SysTime& t, std::string* out);

// The time of day of t in the user's default time format, forced to 24 hours
// and without the AM/PM marker; the date fields are ignored. False, with out
// empty, when the time is not a time of day or the text does not fit.
bool FormatLocaleTime24(const SysTime& t, std::string* out);

}  // namespace kxp
