// Stores of each backend for tests: an SQLite file, or a schema of its own
// on the PostgreSQL server the test command starts (KESTRAVA_TEST_PG; the
// PostgreSQL cases skip without it).
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace kestrava::test {

// The test server's URI; empty when there is none.
QString testPostgres();
// Restarts the test server (connections are cut); false when it cannot.
bool restartTestPostgres();

class TestStores {
public:
    TestStores() = default;
    ~TestStores();
    TestStores(const TestStores &) = delete;
    TestStores &operator=(const TestStores &) = delete;

    // A new, empty location of backend "sqlite" or "postgresql".
    QString create(const QString &backend);
    // Runs SQL on a location behind the store's back (old layouts, held locks).
    static bool exec(const QString &location, const QString &sql, QString *error = nullptr);

private:
    QTemporaryDir m_dir;
    QStringList m_schemas;
    int m_next = 0;
};

} // namespace kestrava::test

// One row per backend; the PostgreSQL row skips when no server runs.
#define KESTRAVA_BACKEND_ROWS()                                                                                        \
    QTest::addColumn<QString>("backend");                                                                              \
    QTest::newRow("sqlite") << QStringLiteral("sqlite");                                                               \
    QTest::newRow("postgresql") << QStringLiteral("postgresql")

#define KESTRAVA_SKIP_WITHOUT(backend)                                                                                 \
    if ((backend) == QLatin1String("postgresql") && kestrava::test::testPostgres().isEmpty())                          \
    QSKIP("no PostgreSQL test server (KESTRAVA_TEST_PG): scripts/test.sh starts one")
