#include "settings/value_codec.h"

#include "settings/settings_error.h"

#include <QRegularExpression>

#include <charconv>
#include <limits>

namespace SettingsCodec {

namespace {

[[noreturn]] void conversionError(const QString &text, const char *what)
{
    throw SettingsError(QStringLiteral("'%1' is not a valid %2").arg(SettingsCodec::quoted(text), QLatin1String(what)));
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Accumulates digits of the given base from text[pos]; stops at the first
// non-digit. Returns the number of digits taken, or -1 when the magnitude
// exceeds limit.
int takeDigits(const QString &text, qsizetype &pos, int base, uint64_t limit, uint64_t &magnitude)
{
    int count = 0;
    magnitude = 0;
    while (pos < text.size()) {
        const int digit = hexDigit(text.at(pos));
        if (digit < 0 || digit >= base)
            break;
        magnitude = magnitude * uint64_t(base) + uint64_t(digit);
        if (magnitude > limit)
            return -1;
        ++pos;
        ++count;
    }
    return count;
}

std::optional<int32_t> applySign(bool negative, uint64_t magnitude)
{
    constexpr uint64_t maxPositive = uint64_t(std::numeric_limits<int32_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1)
            return std::nullopt;
        return int32_t(-int64_t(magnitude));
    }
    if (magnitude > maxPositive)
        return std::nullopt;
    return int32_t(magnitude);
}

const QString IsoDate = QStringLiteral("yyyy-MM-dd");
const QString IsoTime = QStringLiteral("HH:mm:ss");
const QString IsoShortTime = QStringLiteral("HH:mm");

// No date or time in any language is longer; a longer text is refused before
// the locale's parser is given it.
constexpr qsizetype LongestDateOrTime = 64;

// The locales a settings file may have been written under besides the
// current one: the program's home market, the "C" locale of a session
// without a language, and American English.
QList<QLocale> otherWritingLocales(const QLocale &current)
{
    QList<QLocale> result;
    for (const QLocale &locale :
         {QLocale(QLocale::Russian, QLocale::Russia), QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        if (locale != current)
            result.append(locale);
    }
    return result;
}

constexpr uint64_t MagnitudeLimit = uint64_t(std::numeric_limits<int32_t>::max()) + 1;

// Removes a time-zone field ("t", outside quoted text) together with the
// blanks that separate it from the rest.
QString withoutTimeZone(const QString &format)
{
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result += c;
    }
    // A zone that stood in brackets of its own ("H:mm:ss (t)") leaves them
    // empty; one set off by a comma leaves the comma.
    result.remove(QStringLiteral("()"));
    result = result.simplified();
    while (result.endsWith(u',') || result.endsWith(u' '))
        result.chop(1);
    while (result.startsWith(u',') || result.startsWith(u' '))
        result.remove(0, 1);
    return result;
}

// Qt reads a two-digit year as one of the 1900s, so the short date is
// written with the full year to read back as the same date.
QString withFullYear(const QString &format)
{
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    QString result = format;
    return result.replace(twoDigitYear, QStringLiteral("yyyy"));
}

} // namespace

QString writeInteger(int32_t value)
{
    return QString::number(value);
}

QString writeDouble(double value)
{
    // Formatted by Qt rather than printf, so the decimal separator is a point
    // whatever the process's numeric locale is.
    return QString::number(value, 'f', 6);
}

QString writeBoolean(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString dateFormat(const QLocale &locale)
{
    return withFullYear(locale.dateFormat(QLocale::ShortFormat));
}

QString timeFormat(const QLocale &locale)
{
    // Some regional long time formats end with the time zone ("h:mm:ss AP t"),
    // which a time of day does not have and Qt cannot read back: the file
    // keeps the hours, minutes and seconds of the long format without it.
    return withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
}

// Qt cannot read back every regional spelling it writes (digits outside the
// basic plane, some day-period words); the few that fail are written in the
// ISO form instead, which the reader also accepts.
QString writeDate(const QDate &date, const QLocale &locale)
{
    const QString text = locale.toString(date, dateFormat(locale));
    if (locale.toDate(text, dateFormat(locale)) == date)
        return text;
    return QLocale::c().toString(date, IsoDate);
}

QString writeTime(const QTime &time, const QLocale &locale)
{
    const QString text = locale.toString(time, timeFormat(locale));
    if (locale.toTime(text, timeFormat(locale)) == time)
        return text;
    return QLocale::c().toString(time, IsoTime);
}

int32_t readInteger(const QString &text)
{
    qsizetype pos = 0;
    while (pos < text.size() && text.at(pos) == u' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == u'+' || text.at(pos) == u'-')) {
        negative = text.at(pos) == u'-';
        ++pos;
    }
    int base = 10;
    if (pos < text.size() && (text.at(pos) == u'$' || text.at(pos) == u'x' || text.at(pos) == u'X')) {
        base = 16;
        ++pos;
    } else if (pos + 1 < text.size() && text.at(pos) == u'0' &&
               (text.at(pos + 1) == u'x' || text.at(pos + 1) == u'X')) {
        base = 16;
        pos += 2;
    }
    uint64_t magnitude = 0;
    const int digits = takeDigits(text, pos, base, MagnitudeLimit, magnitude);
    if (digits <= 0 || pos != text.size())
        conversionError(text, "integer value");
    const std::optional<int32_t> value = applySign(negative, magnitude);
    if (!value)
        conversionError(text, "integer value");
    return *value;
}

bool readBoolean(const QString &text)
{
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double number = QLocale::c().toDouble(text.trimmed(), &ok);
    if (ok)
        return number != 0.0;
    try {
        return readInteger(text) != 0;
    } catch (const SettingsError &) {
        conversionError(text, "boolean value");
    }
}

// The file may come from a session under another language: the current
// locale's forms come first (they decide an ambiguous "01/02/2010"), then
// those of the other usual locales, then ISO 8601.
QDate readDate(const QString &text, const QLocale &locale)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > LongestDateOrTime)
        conversionError(text, "date");
    auto inLocale = [&trimmed](const QLocale &l) {
        QDate date = l.toDate(trimmed, dateFormat(l));
        if (!date.isValid())
            date = l.toDate(trimmed, QLocale::ShortFormat);
        if (!date.isValid())
            date = l.toDate(trimmed, QLocale::LongFormat);
        return date;
    };
    QDate date = inLocale(locale);
    if (!date.isValid())
        date = QLocale::c().toDate(trimmed, IsoDate);
    if (!date.isValid())
        date = QDate::fromString(trimmed, Qt::ISODate);
    for (const QLocale &other : otherWritingLocales(locale)) {
        if (date.isValid())
            break;
        date = inLocale(other);
    }
    if (!date.isValid())
        conversionError(text, "date");
    return date;
}

QTime readTime(const QString &text, const QLocale &locale)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > LongestDateOrTime)
        conversionError(text, "time");
    auto inLocale = [&trimmed](const QLocale &l) {
        QTime time = l.toTime(trimmed, timeFormat(l));
        if (!time.isValid())
            time = l.toTime(trimmed, QLocale::ShortFormat);
        return time;
    };
    QTime time = inLocale(locale);
    if (!time.isValid())
        time = QLocale::c().toTime(trimmed, IsoTime);
    if (!time.isValid())
        time = QLocale::c().toTime(trimmed, IsoShortTime);
    if (!time.isValid())
        time = QTime::fromString(trimmed, Qt::ISODateWithMs);
    for (const QLocale &other : otherWritingLocales(locale)) {
        if (time.isValid())
            break;
        time = inLocale(other);
    }
    if (!time.isValid())
        conversionError(text, "time");
    return time;
}

QString quoted(const QString &text)
{
    if (text.size() <= LongestQuote)
        return text;
    // Cut before a surrogate pair rather than through it.
    qsizetype keep = LongestQuote - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

std::optional<int32_t> scanInteger(const QString &text)
{
    qsizetype pos = 0;
    while (pos < text.size() && isSpace(text.at(pos)))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == u'+' || text.at(pos) == u'-')) {
        negative = text.at(pos) == u'-';
        ++pos;
    }
    uint64_t magnitude = 0;
    if (takeDigits(text, pos, 10, MagnitudeLimit, magnitude) <= 0)
        return std::nullopt;
    return applySign(negative, magnitude);
}

std::optional<double> scanDouble(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    while (begin < end && QChar::isSpace(uchar(*begin)))
        ++begin;
    bool negative = false;
    if (begin < end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    if (begin < end && *begin == '-')
        return std::nullopt; // from_chars would take a second sign
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec != std::errc())
        return std::nullopt;
    return negative ? -value : value;
}

} // namespace SettingsCodec
