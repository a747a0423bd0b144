#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>

// How values are spelled in the settings file. The read* functions raise a
// SettingsError with the conversion message that names the offending text;
// the scan* functions report failure by an empty result instead.
namespace SettingsCodec {

QString writeInteger(int32_t value); // "%d"
QString writeDouble(double value); // "%lf": fixed point, six decimals, a point
QString writeBoolean(bool value); // "True" / "False"
QString writeDate(const QDate &date, const QLocale &locale);
QString writeTime(const QTime &time, const QLocale &locale);

// Decimal integer; also leading blanks, a sign, and hexadecimal after "$",
// "x" or "0x". Anything else, the empty text included, is an error.
int32_t readInteger(const QString &text);
// "True" or "False" in any letter case, or any number (non-zero is true).
bool readBoolean(const QString &text);
// Dates and times are read in the forms of the given (current) locale, then
// in ISO 8601, then in the forms of the Russian, "C" and American English
// locales, so that a file written under another language still reads.
QDate readDate(const QString &text, const QLocale &locale);
QTime readTime(const QString &text, const QLocale &locale);

// A value as an error message quotes it: at most LongestQuote characters,
// a longer one cut and ended with an ellipsis.
inline constexpr qsizetype LongestQuote = 80;
QString quoted(const QString &text);

// Like scanf's "%d" and "%lf": leading white space and a sign, then the
// longest number that fits; whatever follows it is ignored.
std::optional<int32_t> scanInteger(const QString &text);
std::optional<double> scanDouble(const QString &text);

// The formats the date and time keys are written in: the regional short
// date with the year in full, and the regional long time (with seconds)
// without its time zone. A value Qt cannot read back in its regional form is
// written as yyyy-MM-dd or HH:mm:ss, which reading also accepts.
QString dateFormat(const QLocale &locale);
QString timeFormat(const QLocale &locale);

} // namespace SettingsCodec
