#pragma once
// Text helpers: printf-style formatting into std::string, quoting, ASCII case
// rules, trimming and the `atoi` reading of numbers.

#include <string>
#include <string_view>

namespace platform {

// printf-style formatting; the compiler checks the arguments.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);
// Appends the formatted text to `out`.
[[gnu::format(printf, 2, 3)]] void AppendFormat(std::string& out, const char* format, ...);

// The text between double quotes, as messages name files: "a.pgn".
std::string Quoted(std::string_view text);

// Equal when the texts differ at most in the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);
// ASCII letters mapped to lower or upper case; every other byte unchanged.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
int ToLowerChar(int c);
int ToUpperChar(int c);

// True for blank, tab, line feed, vertical tab, form feed and carriage return.
bool IsSpaceChar(int c);
// `text` without white space (as IsSpaceChar) at either end.
std::string Trim(std::string_view text);

// The number as `atoi` reads it: leading white space skipped, an optional sign,
// then decimal digits up to the first other character; 0 without digits.
// Values beyond the range of int are clamped instead of overflowing.
int AtoI(std::string_view text);

}  // namespace platform
