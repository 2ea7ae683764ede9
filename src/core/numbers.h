// Numbers as tools read and write them: a "." decimal point and no
// grouping, whatever LC_NUMERIC says. GTK sets LC_NUMERIC from the user's
// locale at start-up, so strtod, printf's %f and std::to_string(double)
// would read "0.37" as 0 and write "29,97" under de_DE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pw::numbers {

// The whole text as a decimal number: optional sign, digits with an
// optional point and exponent ("12", "-.5", "1e-3", "+7."), or inf,
// infinity or nan in any case. No white space, no hex, no "nan(...)".
// Too large reads as infinity, too small as zero.
std::optional<double> parse_double(std::string_view text);

// Optional "+" then decimal digits, fitting the type.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

// The shortest text that reads back as `v`, never with an exponent:
// 30, 29.97, 0.001.
std::string shortest(double v);

// `v` with exactly `places` decimals (0 to 17): fixed(45, 1) is "45.0".
std::string fixed(double v, int places);

// `v` rounded to at most `places` decimals (0 to 8), trailing zeros and a
// bare point dropped, never "-0": rounded(297.2549, 2) is "297.25",
// rounded(12.0001, 2) is "12". Not finite reads as 0.
std::string rounded(double v, int places);
// The same text appended to `out`, without a string of its own (for writers
// of many numbers).
void append_rounded(std::string& out, double v, int places);

}  // namespace pw::numbers
