#include "core/store_location.h"

#include <QRegularExpression>

namespace kestrava {

bool isPostgresLocation(const QString &location)
{
    return location.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
        location.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString shownLocation(const QString &location)
{
    if (!isPostgresLocation(location))
        return location;
    QString shown = location;
    // scheme://user:secret@host... : the user part ends at the first '@' before any '/', '?' or '#'.
    const qsizetype start = shown.indexOf(QLatin1String("://")) + 3;
    qsizetype end = start;
    while (end < shown.size() && shown[end] != QLatin1Char('/') && shown[end] != QLatin1Char('?') &&
           shown[end] != QLatin1Char('#'))
        ++end;
    const qsizetype at = shown.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at >= start) {
        const qsizetype colon = shown.indexOf(QLatin1Char(':'), start);
        if (colon >= 0 && colon < at)
            shown.replace(colon + 1, at - colon - 1, QStringLiteral("***"));
    }
    static const QRegularExpression password(QStringLiteral("([?&]password=)[^&#]*"),
                                             QRegularExpression::CaseInsensitiveOption);
    shown.replace(password, QStringLiteral("\\1***"));
    return shown;
}

} // namespace kestrava
