/*
 * Unit tests for the SettingsCodec text conversions, run without a GUI. readInteger and
 * readBoolean are strict and throw a SettingsError that quotes the text. scanInteger and
 * scanDouble are lenient and return an empty optional when nothing scans. writeDouble keeps six
 * decimals. The date and time functions take a QLocale and must read back what they wrote in every
 * locale, read some other sessions' formats, and reject the rest. Long bad texts are quoted cut
 * short, without splitting a character.
 */
#include "settings/settings_error.h"
#include "settings/value_codec.h"

#include <QTest>

#include <optional>

using namespace SettingsCodec;

class ValueCodecTest : public QObject {
    Q_OBJECT

private slots:
    void integers_data();
    void integers();
    void booleans_data();
    void booleans();
    void scannedIntegers_data();
    void scannedIntegers();
    void scannedDoubles_data();
    void scannedDoubles();
    void doublesKeepSixDecimals_data();
    void doublesKeepSixDecimals();
    void datesAndTimesReadBackInEveryLocale();
    void timeFormatHasSecondsAndNoZone_data();
    void timeFormatHasSecondsAndNoZone();
    void badDatesAndTimesNameTheText_data();
    void badDatesAndTimesNameTheText();
    void readUnderAnotherLocale_data();
    void readUnderAnotherLocale();
    void longBadValuesQuotedShort_data();
    void longBadValuesQuotedShort();
};

// In these rows, an integer may have a single sign, leading blanks and a $, x or 0x hex prefix in
// either case. Trailing blanks, fractions and bare hex digits are refused. The range is 32-bit
// signed, so $FFFFFFFF is refused rather than wrapped to a negative value.
void ValueCodecTest::integers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << "42" << true << 42;
    QTest::newRow("negative") << "-42" << true << -42;
    QTest::newRow("plus") << "+7" << true << 7;
    QTest::newRow("leading blanks") << "   12" << true << 12;
    QTest::newRow("dollar hex") << "$1F" << true << 31;
    QTest::newRow("x hex") << "x1f" << true << 31;
    QTest::newRow("0x hex") << "0X10" << true << 16;
    QTest::newRow("signed hex") << "-$10" << true << -16;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // Written as a subtraction because the literal 2147483648 does not fit in an int.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("trailing blank") << "12 " << false << 0;
    QTest::newRow("fraction") << "1.5" << false << 0;
    QTest::newRow("prefix without digits") << "$" << false << 0;
    QTest::newRow("0x without digits") << "0x" << false << 0;
    QTest::newRow("hex digit in decimal") << "1F" << false << 0;
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("hex too large") << "$FFFFFFFF" << false << 0;
    QTest::newRow("word") << "abc" << false << 0;
    QTest::newRow("two signs") << "+-1" << false << 0;
}

// Valid rows compare the value. Invalid rows must throw, and QFAIL catches a call that returns
// normally. Short texts are quoted whole in the message.
void ValueCodecTest::integers()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    if (valid) {
        QCOMPARE(readInteger(text), value);
        return;
    }
    try {
        readInteger(text);
        QFAIL("no conversion error");
    } catch (const SettingsError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

// In these rows, True and False are matched in any letter case, and numeric text is also accepted:
// zero is false and any other number is true, including -3, 0.5 and hex. Words such as yes or
// Truely are refused.
void ValueCodecTest::booleans_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("value");

    QTest::newRow("True") << "True" << true << true;
    QTest::newRow("TRUE") << "TRUE" << true << true;
    QTest::newRow("false") << "false" << true << false;
    QTest::newRow("1") << "1" << true << true;
    QTest::newRow("0") << "0" << true << false;
    QTest::newRow("-3") << "-3" << true << true;
    QTest::newRow("0.5") << "0.5" << true << true;
    QTest::newRow("hex") << "$0" << true << false;
    QTest::newRow("yes") << "yes" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("Truely") << "Truely" << false << false;
}

void ValueCodecTest::booleans()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, value);

    if (valid) {
        QCOMPARE(readBoolean(text), value);
        return;
    }
    try {
        readBoolean(text);
        QFAIL("no conversion error");
    } catch (const SettingsError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("'%1' is not a valid boolean value").arg(text));
    }
}

void ValueCodecTest::scannedIntegers_data()
{
    QTest::addColumn<QString>("text");
    // An empty optional means nothing could be scanned. Unlike readInteger, trailing text is
    // ignored and a fraction is cut, so 10abc gives 10 and 3.9 gives 3.
    QTest::addColumn<std::optional<int32_t>>("value");

    QTest::newRow("plain") << "4" << std::optional<int32_t>(4);
    QTest::newRow("white space and sign") << " \t-4" << std::optional<int32_t>(-4);
    QTest::newRow("trailing text ignored") << "10abc" << std::optional<int32_t>(10);
    QTest::newRow("fraction cut") << "3.9" << std::optional<int32_t>(3);
    QTest::newRow("no digits") << "abc" << std::optional<int32_t>();
    QTest::newRow("sign only") << "-" << std::optional<int32_t>();
    QTest::newRow("out of range") << "99999999999" << std::optional<int32_t>();
}

void ValueCodecTest::scannedIntegers()
{
    QFETCH(QString, text);
    QFETCH(std::optional<int32_t>, value);
    QCOMPARE(scanInteger(text), value);
}

void ValueCodecTest::scannedDoubles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("value");

    // Unlike readInteger, an exponent is accepted. A comma ends the number, so 1,5 gives 1.0. Two
    // signs, a word or empty text give an empty optional.
    QTest::newRow("written form") << "0.012345" << std::optional<double>(0.012345);
    QTest::newRow("negative") << "-1234.500000" << std::optional<double>(-1234.5);
    QTest::newRow("plus and blanks") << "  +2.25" << std::optional<double>(2.25);
    QTest::newRow("exponent") << "1e-3" << std::optional<double>(0.001);
    QTest::newRow("trailing text ignored") << "1.5abc" << std::optional<double>(1.5);
    QTest::newRow("zero") << "0.000000" << std::optional<double>(0.0);
    QTest::newRow("decimal comma stops") << "1,5" << std::optional<double>(1.0);
    QTest::newRow("word") << "abc" << std::optional<double>();
    QTest::newRow("empty") << "" << std::optional<double>();
    QTest::newRow("two signs") << "--1" << std::optional<double>();
}

void ValueCodecTest::scannedDoubles()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, value);
    QCOMPARE(scanDouble(text), value);
}

void ValueCodecTest::doublesKeepSixDecimals_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    // The value is rounded to six decimals. For example, 0.0000123 becomes 0.000012, and 0.0000004
    // becomes 0.000000, which reads back as zero.
    QTest::newRow("small scale") << 0.0000123 << "0.000012";
    QTest::newRow("below half a unit") << 0.0000004 << "0.000000";
    QTest::newRow("negative") << -1234.5 << "-1234.500000";
    QTest::newRow("whole") << 3.0 << "3.000000";
}

void ValueCodecTest::doublesKeepSixDecimals()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(writeDouble(value), text);
}

void ValueCodecTest::datesAndTimesReadBackInEveryLocale()
{
    // The values cover midnight, one second past noon for 12-hour forms, the last day of a year,
    // and a one-digit day and month.
    const QList<QDate> dates = {QDate(2010, 8, 30), QDate(1999, 12, 31), QDate(2031, 1, 5)};
    const QList<QTime> times = {QTime(0, 0, 0), QTime(12, 0, 1), QTime(23, 24, 59)};
    // Every locale Qt knows is checked, so a format that drops a field, such as seconds or the
    // full year, fails here for its locale.
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale &locale : locales) {
        // Qt 6.4's time parser reads past the end of its text on the Ewe long
        // time format ("AP 'ga' h:mm:ss"), which the address sanitizer stops.
        if (locale.language() == QLocale::Ewe)
            continue;
        for (const QDate &date : dates) {
            const QString text = writeDate(date, locale);
            QVERIFY2(readDate(text, locale) == date, qPrintable(locale.name() + QLatin1String(": ") + text));
        }
        for (const QTime &time : times) {
            const QString text = writeTime(time, locale);
            QVERIFY2(readTime(text, locale) == time, qPrintable(locale.name() + QLatin1String(": ") + text));
        }
    }
}

void ValueCodecTest::timeFormatHasSecondsAndNoZone_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");

    // The regional forms as Qt knows them, the zone left out of the time and
    // a two-digit year written in full.
    QTest::newRow("C") << "C"
                       << "30 Aug 2010"
                       << "23:24:59";
    QTest::newRow("ru_RU") << "ru_RU"
                           << "30.08.2010"
                           << "23:24:59";
    QTest::newRow("en_US") << "en_US"
                           << "8/30/2010"
                           << "11:24:59 PM";
    QTest::newRow("de_DE") << "de_DE"
                           << "30.08.2010"
                           << "23:24:59";
    QTest::newRow("zh_CN") << "zh_CN"
                           << "2010/8/30"
                           << "23:24:59";
}

void ValueCodecTest::timeFormatHasSecondsAndNoZone()
{
    QFETCH(QString, locale);
    QFETCH(QString, date);
    QFETCH(QString, time);

    const QLocale regional(locale);
    QCOMPARE(writeDate(QDate(2010, 8, 30), regional), date);
    // The US form uses a 12-hour clock with PM. The other locales in these rows use a 24-hour
    // clock with seconds.
    QCOMPARE(writeTime(QTime(23, 24, 59), regional), time);
}

void ValueCodecTest::badDatesAndTimesNameTheText_data()
{
    QTest::addColumn<bool>("isDate");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    // The bad text is quoted in single quotes, and empty text gives two quotes with nothing
    // between them.
    QTest::newRow("date") << true << "32.13.2010"
                          << "'32.13.2010' is not a valid date";
    QTest::newRow("empty date") << true << ""
                                << "'' is not a valid date";
    QTest::newRow("time") << false << "25:61:00"
                          << "'25:61:00' is not a valid time";
    QTest::newRow("word as time") << false << "noon"
                                  << "'noon' is not a valid time";
}

void ValueCodecTest::badDatesAndTimesNameTheText()
{
    QFETCH(bool, isDate);
    QFETCH(QString, text);
    QFETCH(QString, message);

    // The Russian locale is the reader here, so these texts fail both that locale's format and any
    // other format tried.
    const QLocale russian(QStringLiteral("ru_RU"));
    try {
        if (isDate)
            readDate(text, russian);
        else
            readTime(text, russian);
        QFAIL("no conversion error");
    } catch (const SettingsError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

void ValueCodecTest::readUnderAnotherLocale_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");

    const QDate day(2010, 8, 30);
    const QTime noTime;
    const QTime evening(23, 24, 59);
    // A date or time as another session wrote it, read under this locale.
    QTest::newRow("C date under ru_RU") << "ru_RU"
                                        << "30 Aug 2010" << day << noTime;
    QTest::newRow("ru_RU date under C") << "C"
                                        << "30.08.2010" << day << noTime;
    QTest::newRow("ru_RU date under en_US") << "en_US"
                                            << "30.08.2010" << day << noTime;
    QTest::newRow("en_US date under ru_RU") << "ru_RU"
                                            << "8/30/2010" << day << noTime;
    QTest::newRow("zh_CN date under ru_RU") << "ru_RU"
                                            << "2010/8/30" << QDate() << noTime;
    QTest::newRow("ISO date under ru_RU") << "ru_RU"
                                          << "2010-08-30" << day << noTime;
    QTest::newRow("ISO date under en_US") << "en_US"
                                          << "2010-08-30" << day << noTime;
    // The reader's own locale is tried first, so 1/2/2010 under en_US gives month 1, day 2.
    QTest::newRow("own format first") << "en_US"
                                      << "1/2/2010" << QDate(2010, 1, 2) << noTime;
    // Empty text means the time is written at run time by writeTime under en_US, then read under
    // ru_RU.
    QTest::newRow("en_US time under ru_RU") << "ru_RU"
                                            << "" << QDate() << evening;
    QTest::newRow("ru_RU time under en_US") << "en_US"
                                            << "23:24:59" << QDate() << evening;
    // An ISO time without seconds is accepted, and its seconds are zero.
    QTest::newRow("ISO time without seconds") << "de_DE"
                                              << "23:24" << QDate() << QTime(23, 24);
    QTest::newRow("ISO time with milliseconds") << "ru_RU"
                                                << "23:24:59.000" << QDate() << evening;
}

void ValueCodecTest::readUnderAnotherLocale()
{
    QFETCH(QString, reader);
    QFETCH(QString, text);
    QFETCH(QDate, date);
    QFETCH(QTime, time);

    const QLocale locale(reader);
    if (time.isValid()) {
        // The time branch writes the text itself only when the row left it empty.
        const QString written = text.isEmpty() ? writeTime(time, QLocale(QStringLiteral("en_US"))) : text;
        QCOMPARE(readTime(written, locale), time);
        return;
    }
    if (!date.isValid()) {
        QVERIFY_THROWS_EXCEPTION(SettingsError, readDate(text, locale));
        return;
    }
    QCOMPARE(readDate(text, locale), date);
}

void ValueCodecTest::longBadValuesQuotedShort_data()
{
    QTest::addColumn<int>("kind"); // 0 integer, 1 boolean, 2 date, 3 time
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    // Each quote is cut to 79 characters followed by an ellipsis, which makes 80 characters, while
    // a text of exactly 80 characters is quoted whole. In the boolean row, the y counts as one of
    // the 79 characters.
    const QString megabyte(1 << 20, u'9');
    const QString cut = QString(79, u'9') + QChar(0x2026);
    QTest::newRow("integer") << 0 << megabyte << "'" + cut + "' is not a valid integer value";
    QTest::newRow("boolean") << 1 << "y" + megabyte << "'y" + cut.mid(1) + "' is not a valid boolean value";
    QTest::newRow("date") << 2 << megabyte << "'" + cut + "' is not a valid date";
    QTest::newRow("time") << 3 << megabyte << "'" + cut + "' is not a valid time";
    const QString eighty(80, u'x');
    QTest::newRow("80 characters whole") << 0 << eighty << "'" + eighty + "' is not a valid integer value";
    // Cut before a character outside the basic plane, not through it.
    const QString emoji = QString(78, u'x') + QString::fromUtf8("\xF0\x9F\x9A\x9A") + u'x';
    QTest::newRow("no half character") << 0 << emoji
                                       << "'" + QString(78, u'x') + QChar(0x2026) + "' is not a valid integer value";
}

void ValueCodecTest::longBadValuesQuotedShort()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, message);

    // Every reader quotes bad text the same way, so one message format holds for all four kinds.
    const QLocale russian(QStringLiteral("ru_RU"));
    try {
        switch (kind) {
        case 0:
            readInteger(text);
            break;
        case 1:
            readBoolean(text);
            break;
        case 2:
            readDate(text, russian);
            break;
        default:
            readTime(text, russian);
        }
        QFAIL("no conversion error");
    } catch (const SettingsError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

// No window is created, so no GUI application object is needed.
QTEST_GUILESS_MAIN(ValueCodecTest)
#include "tst_value_codec.moc"
