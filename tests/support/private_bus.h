// A private D-Bus session bus for one test: a dbus-daemon with the build's
// session configuration (so org.polytrace.Kestrava is started by activation
// from the build tree), whose activated servers use the test's own database.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace kestrava::test {

class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();

    // seedDir empty: no seeding. timeZone: the server's local zone (TZ).
    bool start(const QString &seedDir = QString(), const QString &timeZone = QStringLiteral("UTC"));
    QString address() const { return m_address; }
    // The store of this bus's server and commands: a file of the test's own
    // unless setDatabase() named another (a PostgreSQL URI). Before start().
    void setDatabase(const QString &location) { m_database = location; }
    QString databasePath() const
    {
        return m_database.isEmpty() ? m_dir.filePath(QStringLiteral("kestrava.sqlite")) : m_database;
    }
    QString tempPath(const QString &name) const { return m_dir.filePath(name); }

    // A new client connection to this bus (its own unique name).
    QDBusConnection connect(const QString &name);

    // Runs the kestrava command line against this bus's database.
    int runCli(const QStringList &args, QString *out = nullptr, QString *err = nullptr);

    // The server's process id, 0 when it is not running.
    uint serverPid(QDBusConnection &c);

private:
    QTemporaryDir m_dir;
    QString m_database;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connectionNames;
};

// An array property's doubles (D-Bus hands them over as an argument to demarshal).
inline QList<double> doublesOf(const QVariant &v)
{
    return v.canConvert<QDBusArgument>() ? qdbus_cast<QList<double>>(v.value<QDBusArgument>())
                                         : v.value<QList<double>>();
}

// One client of the automation interface.
class Client {
public:
    explicit Client(QDBusConnection c)
        : m_c(std::move(c))
    {
    }
    QDBusConnection &connection() { return m_c; }

    // Property read; on a D-Bus error returns an invalid QVariant and sets *errorName.
    QVariant get(const QString &name, QString *errorName = nullptr);
    // Property write; returns the error name or empty.
    QString set(const QString &name, const QVariant &value);
    QDBusMessage call(const QString &method, const QVariantList &args = {});
    // StartComputing, then waits until ComputingBusy reads 0.
    QString compute(const QString &group, int device, const QString &from, const QString &to);

private:
    QDBusConnection m_c;
};

} // namespace kestrava::test
