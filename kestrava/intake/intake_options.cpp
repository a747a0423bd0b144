/*
 * Parses a listener address written as ADDR:PORT into an Endpoint, taking only numeric IPv4 or
 * bracketed IPv6 hosts. On failure it returns false, fills *error when given, and leaves *out
 * untouched.
 */
#include "intake/intake_options.h"

namespace kestrava {

bool parseEndpoint(const QString &text, Endpoint *out, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("bad address '%1': %2").arg(text, why);
        return false;
    };
    // The last colon splits off the port, so "[::1]:5055" gives host "[::1]"; a missing colon or
    // one at position 0 leaves no host.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return fail(QStringLiteral("expected ADDR:PORT, e.g. 127.0.0.1:5055"));
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return fail(QStringLiteral("an IPv6 address goes in brackets, e.g. [::1]:5055"));
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return fail(QStringLiteral("port must be 1..65535"));
    QHostAddress address;
    if (!address.setAddress(host))
        return fail(QStringLiteral("not a numeric IP address"));
    out->address = address;
    out->port = static_cast<quint16>(port);
    out->text = text;
    return true;
}

} // namespace kestrava
