/*
 * Formats, quotes, compares, trims and converts text without regard to the locale. Both variadic
 * functions hand their arguments to one formatting routine, and comparison and case conversion
 * share the same single-character mappings. Bytes are widened through unsigned char before they
 * are classified, so those above 127 stay positive and fall in no range.
 */
#include "platform/text.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {

void AppendFormatV(std::string& out, const char* format, va_list args) {
    char small[256];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets the copy and `args` stays fresh
    // for a second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    // n leaves out the terminating zero: 255 characters fit here, 256 need the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    const size_t start = out.size();
    // The extra byte takes the zero that vsnprintf writes; the last resize drops it again.
    out.resize(start + static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data() + start, static_cast<size_t>(n) + 1, format, args);
    out.resize(start + static_cast<size_t>(n));
}

}  // namespace

std::string Format(const char* format, ...) {
    std::string out;
    va_list args;
    va_start(args, format);
    AppendFormatV(out, format, args);
    va_end(args);
    return out;
}

void AppendFormat(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(out, format, args);
    va_end(args);
}

int ToLowerChar(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

int ToUpperChar(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    quoted += text;
    quoted += '"';
    return quoted;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ToLowerChar(static_cast<unsigned char>(a[i])) !=
            ToLowerChar(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(ToLowerChar(static_cast<unsigned char>(c)));
    return out;
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(ToUpperChar(static_cast<unsigned char>(c)));
    return out;
}

bool IsSpaceChar(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(std::string_view text) {
    // Text of white space alone moves begin up to end, so the second loop stops at once and the
    // result is empty.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpaceChar(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && IsSpaceChar(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

int AtoI(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpaceChar(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once value passes 2147483648 further digits are skipped. It can thus reach at most
        // 21474836489, which long long holds, and is already far enough out for the clamps below.
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace platform
