// One libpq connection of a PostgreSQL store: statements prepared once and
// fed bound parameters only, a lost connection re-established before the
// next statement outside a transaction, and errors kept with their SQLSTATE.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace kestrava {

class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result *r)
        : m_r(r)
    {
    }
    ~PgResult();
    PgResult(PgResult &&o) noexcept
        : m_r(std::exchange(o.m_r, nullptr))
    {
    }
    PgResult &operator=(PgResult &&o) noexcept
    {
        std::swap(m_r, o.m_r);
        return *this;
    }
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;

    bool ok() const;
    pg_result *get() const { return m_r; }
    int rows() const;
    bool isNull(int row, int col) const;
    QString text(int row, int col) const;
    std::int64_t int64(int row, int col) const;
    double real(int row, int col) const;
    const char *data(int row, int col) const;
    std::size_t bytes(int row, int col) const;

private:
    pg_result *m_r = nullptr;
};

// Values for $1, $2, ... in order: text, or raw bytes for bytea.
class PgParams {
public:
    PgParams &add(std::int64_t v);
    PgParams &add(int v) { return add(static_cast<std::int64_t>(v)); }
    PgParams &add(double v);
    PgParams &add(const QString &v);
    PgParams &addBytes(const void *data, std::size_t bytes);

private:
    friend class PgConnection;
    struct Value {
        QByteArray text;
        const void *bytes = nullptr;
        std::size_t size = 0;
    };
    std::vector<Value> m_values;
};

class PgConnection {
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // setup runs after every (re)connect to restore the session's settings.
    bool connect(const QString &location, std::function<bool()> setup, QString *error);

    // A prepared statement (prepared on first use on this connection).
    PgResult run(const char *sql, const PgParams &params = {}, bool binaryResult = false);
    bool exec(const char *sql, const PgParams &params = {}) { return run(sql, params).ok(); }
    // A plain statement without parameters (session settings, DDL).
    bool execScript(const char *sql);
    // Rows one at a time, without holding the whole result.
    bool stream(const char *sql, const PgParams &params, bool binaryResult,
                const std::function<void(const PgResult &row)> &visit);

    // A transaction; lockSql (optional) runs first within it.
    bool begin(const char *lockSql = nullptr);
    bool commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

    // LISTEN on channel; notifications() then counts what arrived.
    bool listen(const char *channel);
    int socket() const;
    // Reads what the server sent; the number of notifications among it.
    int takeNotifications();
    // Bumped on every reconnect: notifications may have been missed.
    std::int64_t generation() const { return m_generation; }

    QString lastError() const { return m_error; }
    QByteArray lastState() const { return m_state; }

private:
    bool usable();
    bool reconnect();
    bool prepare(const char *sql, std::string *name);
    PgResult execPrepared(const std::string &name, const PgParams &params, bool binaryResult);
    void fail(pg_result *r);
    void fail(const QString &message, const QByteArray &state = {});

    pg_conn *m_conn = nullptr;
    std::function<bool()> m_setup;
    std::map<const char *, std::string> m_prepared;
    bool m_inTransaction = false;
    std::int64_t m_generation = 0;
    QString m_error;
    QByteArray m_state;
};

} // namespace kestrava
