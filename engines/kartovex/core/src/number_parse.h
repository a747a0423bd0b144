// Fast decimal parsing for coordinate lists; exact (correctly rounded) on
// the short decimals maps use, std::from_chars for everything else.
#pragma once

#include <charconv>
#include <cstdint>

namespace kartovex {

// Parses a decimal number at [p, end). Returns the position after it, or
// nullptr when there is no number.
inline const char *parseDouble(const char *p, const char *end, double &value)
{
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *start = p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fraction = 0;
    const char *digitsStart = p;
    while (p < end && *p >= '0' && *p <= '9') {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        ++digits;
        ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            ++digits;
            ++fraction;
            ++p;
        }
    }
    if (p == digitsStart || (digits == 0))
        return nullptr;
    const bool exponent = p < end && (*p == 'e' || *p == 'E');
    // Clinger's fast path: both the mantissa and the power of ten are exact doubles.
    if (!exponent && digits <= 15) {
        const double m = static_cast<double>(mantissa);
        value = negative ? -(m / kPow10[fraction]) : m / kPow10[fraction];
        return p;
    }
    const char *from = (*start == '+') ? start + 1 : start;
    const auto r = std::from_chars(from, end, value);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)
        return nullptr;
    if (r.ec == std::errc::result_out_of_range)
        value = negative ? -1e308 : 1e308; // rejected later by the range check
    return r.ptr;
}

} // namespace kartovex
