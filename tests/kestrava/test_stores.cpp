#include "tests/kestrava/test_stores.h"

#include <QProcess>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <unistd.h>

namespace kestrava::test {

QString testPostgres()
{
    return qEnvironmentVariable("KESTRAVA_TEST_PG");
}

bool restartTestPostgres()
{
    const QString control = qEnvironmentVariable("KESTRAVA_TEST_PG_CTL");
    const QString dir = qEnvironmentVariable("KESTRAVA_TEST_PG_DIR");
    if (control.isEmpty() || dir.isEmpty())
        return false;
    return QProcess::execute(control, {QStringLiteral("restart"), dir}) == 0;
}

TestStores::~TestStores()
{
    for (const QString &schema : std::as_const(m_schemas))
        exec(testPostgres(),
             QStringLiteral("SET client_min_messages = warning; DROP SCHEMA IF EXISTS %1 CASCADE").arg(schema));
}

QString TestStores::create(const QString &backend)
{
    const int n = ++m_next;
    if (backend == QLatin1String("sqlite"))
        return m_dir.filePath(QStringLiteral("store%1.sqlite").arg(n));
    // A schema per store: the server is shared by every test.
    const QString schema = QStringLiteral("kt_%1_%2").arg(::getpid()).arg(n);
    QString error;
    if (!exec(testPostgres(), QStringLiteral("CREATE SCHEMA %1").arg(schema), &error)) {
        qWarning("cannot create schema %s: %s", qPrintable(schema), qPrintable(error));
        return {};
    }
    m_schemas << schema;
    const QString base = testPostgres();
    return base + (base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
        QStringLiteral("options=-csearch_path%3D") + schema;
}

bool TestStores::exec(const QString &location, const QString &sql, QString *error)
{
    if (!location.startsWith(QLatin1String("postgres"))) {
        sqlite3 *db = nullptr;
        bool ok = sqlite3_open(location.toUtf8().constData(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok && error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return ok;
    }
    PGconn *c = PQconnectdb(location.toUtf8().constData());
    PGresult *r = PQstatus(c) == CONNECTION_OK ? PQexec(c, sql.toUtf8().constData()) : nullptr;
    const bool ok = r && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
    if (!ok && error)
        *error = QString::fromUtf8(PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
    return ok;
}

} // namespace kestrava::test
