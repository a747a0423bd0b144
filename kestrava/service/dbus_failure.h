// A D-Bus error to return to the client: a name under the server's error
// prefix and a message for people.
#pragma once

#include <kestrava/interface.h>

#include <QString>

namespace kestrava {

struct DBusFailure {
    QString name;
    QString message;

    static DBusFailure make(const char *shortName, const QString &message)
    {
        return {QLatin1String(kErrorPrefix) + QLatin1String(shortName), message};
    }
};

} // namespace kestrava
