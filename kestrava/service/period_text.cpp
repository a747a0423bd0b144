#include "service/period_text.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kestrava {

std::optional<std::int64_t> parsePeriodText(const QString &text)
{
    // Strict shape first: QDateTime alone would accept some sloppier forms.
    static const QRegularExpression shape(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDateTime local = QDateTime::fromString(text, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    if (!local.isValid())
        return std::nullopt; // no such date, or a time skipped by a clock change
    return local.toMSecsSinceEpoch();
}

} // namespace kestrava
