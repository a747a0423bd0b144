/*
 * Wraps libpq for the store. PgResult owns one result and frees it when destroyed. PgParams
 * gathers parameters, each either as text or as a pointer to raw bytes sent in binary form.
 * PgConnection prepares each SQL text once per session, runs it with those parameters, and outside
 * a transaction retries once on a new connection if the old one was lost. It also streams rows one
 * at a time, tracks the transaction state, and keeps the last error message and SQLSTATE in
 * m_error and m_state. Every reconnect clears the prepared cache, bumps m_generation and runs the
 * setup callback again.
 */
#include "core/pg_connection.h"

#include "core/store_location.h"

#include <libpq-fe.h>

#include <cstring>

namespace kestrava {

PgResult::~PgResult()
{
    PQclear(m_r);
}

bool PgResult::ok() const
{
    // A default-constructed result, which run returns on failure, counts as failed and has zero
    // rows.
    const ExecStatusType s = m_r ? PQresultStatus(m_r) : PGRES_FATAL_ERROR;
    // PGRES_SINGLE_TUPLE counts as success, so rows handed out by stream are ok.
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_SINGLE_TUPLE;
}

int PgResult::rows() const
{
    return m_r ? PQntuples(m_r) : 0;
}

bool PgResult::isNull(int row, int col) const
{
    // Like the readers below, this needs a real result with row and col in range, so callers check
    // ok() and rows() first.
    return PQgetisnull(m_r, row, col) != 0;
}

QString PgResult::text(int row, int col) const
{
    return QString::fromUtf8(PQgetvalue(m_r, row, col), PQgetlength(m_r, row, col));
}

std::int64_t PgResult::int64(int row, int col) const
{
    // Parses the text form, so it is only valid on results requested as text. A NULL reads as the
    // empty string and gives 0.
    return std::strtoll(PQgetvalue(m_r, row, col), nullptr, 10);
}

double PgResult::real(int row, int col) const
{
    return std::strtod(PQgetvalue(m_r, row, col), nullptr);
}

const char *PgResult::data(int row, int col) const
{
    return PQgetvalue(m_r, row, col);
}

std::size_t PgResult::bytes(int row, int col) const
{
    return static_cast<std::size_t>(PQgetlength(m_r, row, col));
}

PgParams &PgParams::add(std::int64_t v)
{
    m_values.push_back({QByteArray::number(static_cast<qlonglong>(v)), nullptr, 0});
    return *this;
}

PgParams &PgParams::add(double v)
{
    // Seventeen significant digits are enough to bring any double back exactly.
    m_values.push_back({QByteArray::number(v, 'g', 17), nullptr, 0});
    return *this;
}

PgParams &PgParams::add(const QString &v)
{
    m_values.push_back({v.toUtf8(), nullptr, 0});
    return *this;
}

PgParams &PgParams::addBytes(const void *data, std::size_t bytes)
{
    // Only the pointer is kept: the bytes must stay valid until the statement runs.
    m_values.push_back({QByteArray(), data, bytes});
    return *this;
}

PgConnection::~PgConnection()
{
    PQfinish(m_conn);
}

bool PgConnection::connect(const QString &location, std::function<bool()> setup, QString *error)
{
    m_setup = std::move(setup);
    const QByteArray uri = location.toUtf8();
    // Defaults first: what the URI says overrides them.
    const char *keywords[] = {"connect_timeout", "fallback_application_name", "client_encoding", "dbname", nullptr};
    const char *values[] = {"10", "kestrava", "UTF8", uri.constData(), nullptr};
    // With expand_dbname set to 1, the dbname value may be a full connection string or URI whose
    // settings replace the earlier keywords.
    m_conn = PQconnectdbParams(keywords, values, 1);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        if (error) {
            const QString why =
                m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)).simplified() : QStringLiteral("out of memory");
            // The host is named only when libpq knows it. Example: "cannot connect to PostgreSQL X
            // (host h): reason".
            const QString host = m_conn && PQhost(m_conn) ? QString::fromUtf8(PQhost(m_conn)) : QString();
            *error = QStringLiteral("cannot connect to PostgreSQL %1%2: %3")
                         .arg(shownLocation(location),
                              host.isEmpty() ? QString() : QStringLiteral(" (host %1)").arg(host), why);
        }
        return false;
    }
    if (m_setup && !m_setup()) {
        if (error)
            *error =
                QStringLiteral("cannot prepare the PostgreSQL session %1: %2").arg(shownLocation(location), m_error);
        return false;
    }
    return true;
}

bool PgConnection::reconnect()
{
    // Prepared statements belong to the old session and are gone with it, so the names must be
    // prepared again.
    m_prepared.clear();
    PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        fail(QStringLiteral("the connection to PostgreSQL was lost and cannot be made again: %1")
                 .arg(QString::fromUtf8(PQerrorMessage(m_conn)).simplified()),
             QByteArrayLiteral("08006"));
        return false;
    }
    // A new session means notifications sent while it was down may be lost, and callers comparing
    // generation() can tell.
    ++m_generation;
    return !m_setup || m_setup();
}

// A lost connection is made again only between transactions: within one,
// what it wrote is gone and the caller must learn so.
bool PgConnection::usable()
{
    if (PQstatus(m_conn) == CONNECTION_OK)
        return true;
    if (m_inTransaction) {
        fail(QStringLiteral("the connection to PostgreSQL was lost during the transaction: nothing of it was stored"),
             QByteArrayLiteral("08006"));
        return false;
    }
    return reconnect();
}

void PgConnection::fail(pg_result *r)
{
    const char *message = r ? PQresultErrorMessage(r) : nullptr;
    // Uses the result's message, then the connection's, then a fixed text, so m_error is never
    // empty. m_state stays empty when there is no result.
    m_error = QString::fromUtf8(message && *message ? message : PQerrorMessage(m_conn)).simplified();
    const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    m_state = state ? QByteArray(state) : QByteArray();
    if (m_error.isEmpty())
        m_error = QStringLiteral("PostgreSQL statement failed");
}

void PgConnection::fail(const QString &message, const QByteArray &state)
{
    m_error = message;
    m_state = state;
}

bool PgConnection::prepare(const char *sql, std::string *name)
{
    // The cache is keyed by the pointer, not the text, so callers pass string literals whose
    // addresses stay fixed.
    const auto it = m_prepared.find(sql);
    if (it != m_prepared.end()) {
        *name = it->second;
        return true;
    }
    *name = "k" + std::to_string(m_prepared.size() + 1);
    PgResult r(PQprepare(m_conn, name->c_str(), sql, 0, nullptr));
    if (!r.ok()) {
        fail(r.get());
        return false;
    }
    m_prepared.emplace(sql, *name);
    return true;
}

PgResult PgConnection::execPrepared(const std::string &name, const PgParams &params, bool binaryResult)
{
    const std::size_t n = params.m_values.size();
    std::vector<const char *> values(n);
    std::vector<int> lengths(n), formats(n);
    for (std::size_t i = 0; i < n; ++i) {
        const PgParams::Value &v = params.m_values[i];
        // Text parameters go as null-terminated text in format 0. Byte parameters go in format 1
        // with their explicit length.
        values[i] = v.bytes ? static_cast<const char *>(v.bytes) : v.text.constData();
        lengths[i] = static_cast<int>(v.bytes ? v.size : static_cast<std::size_t>(v.text.size()));
        formats[i] = v.bytes ? 1 : 0;
    }
    return PgResult(PQexecPrepared(m_conn, name.c_str(), static_cast<int>(n), values.data(), lengths.data(),
                                   formats.data(), binaryResult ? 1 : 0));
}

PgResult PgConnection::run(const char *sql, const PgParams &params, bool binaryResult)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string name;
        if (!usable() || !prepare(sql, &name)) {
            // The first attempt is repeated only when the connection itself is down outside a
            // transaction. On the second pass usable() reconnects.
            if (attempt == 0 && !m_inTransaction && PQstatus(m_conn) != CONNECTION_OK)
                continue;
            // The error is already in lastError(). The empty result reports not ok.
            return {};
        }
        PgResult r = execPrepared(name, params, binaryResult);
        if (r.ok())
            return r;
        fail(r.get());
        // Outside a transaction a statement cut off by a lost connection is
        // simply tried again on a new one.
        if (attempt == 0 && !m_inTransaction && PQstatus(m_conn) != CONNECTION_OK)
            continue;
        return {};
    }
    return {};
}

bool PgConnection::execScript(const char *sql)
{
    if (!usable())
        return false;
    // PQexec takes the text unprepared and may hold several statements.
    PgResult r(PQexec(m_conn, sql));
    if (!r.ok()) {
        fail(r.get());
        return false;
    }
    return true;
}

bool PgConnection::stream(const char *sql, const PgParams &params, bool binaryResult,
                          const std::function<void(const PgResult &row)> &visit)
{
    std::string name;
    if (!usable() || !prepare(sql, &name))
        return false;
    const std::size_t n = params.m_values.size();
    std::vector<const char *> values(n);
    std::vector<int> lengths(n), formats(n, 0);
    // Only the text form of each parameter is passed, all in format 0.
    for (std::size_t i = 0; i < n; ++i)
        values[i] = params.m_values[i].text.constData();
    for (std::size_t i = 0; i < n; ++i)
        lengths[i] = static_cast<int>(params.m_values[i].text.size());
    if (!PQsendQueryPrepared(m_conn, name.c_str(), static_cast<int>(n), values.data(), lengths.data(), formats.data(),
                             binaryResult ? 1 : 0) ||
        !PQsetSingleRowMode(m_conn)) {
        fail(nullptr);
        // Drains what remains so the connection is ready for the next command.
        while (PGresult *r = PQgetResult(m_conn))
            PQclear(r);
        return false;
    }
    bool ok = true;
    while (PGresult *raw = PQgetResult(m_conn)) {
        // Each row's result is freed after visit returns, so the visitor must copy what it keeps.
        PgResult r(raw);
        const ExecStatusType s = PQresultStatus(raw);
        if (s == PGRES_SINGLE_TUPLE) {
            // After an error, the remaining results are still read to clear the connection, but no
            // more rows are visited.
            if (ok)
                visit(r);
        } else if (s != PGRES_TUPLES_OK) {
            fail(raw);
            ok = false;
        }
    }
    return ok;
}

bool PgConnection::begin(const char *lockSql)
{
    if (!usable())
        return false;
    if (!execScript("BEGIN"))
        return false;
    // Set before the lock statement runs, so a connection lost during it is reported rather than
    // retried on a new session.
    m_inTransaction = true;
    if (lockSql && !exec(lockSql)) {
        rollback();
        return false;
    }
    return true;
}

bool PgConnection::commit()
{
    if (!m_inTransaction || PQstatus(m_conn) != CONNECTION_OK) {
        // Leaves m_inTransaction set, so the caller's rollback() clears it.
        usable(); // sets the reason
        return false;
    }
    PgResult r(PQexec(m_conn, "COMMIT"));
    // A transaction that failed earlier answers COMMIT with ROLLBACK.
    if (!r.ok() || std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
        if (!r.ok())
            fail(r.get());
        else
            fail(QStringLiteral("the transaction was rolled back by PostgreSQL after an earlier error"));
        // Stays true only while libpq still sees an open or failed transaction block, so
        // rollback() will still send ROLLBACK.
        m_inTransaction =
            PQtransactionStatus(m_conn) == PQTRANS_INTRANS || PQtransactionStatus(m_conn) == PQTRANS_INERROR;
        return false;
    }
    m_inTransaction = false;
    return true;
}

void PgConnection::rollback()
{
    // The ROLLBACK result is discarded. The flag is cleared whatever happened.
    if (m_inTransaction && PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        PQclear(PQexec(m_conn, "ROLLBACK"));
    m_inTransaction = false;
}

bool PgConnection::listen(const char *channel)
{
    // channel goes into the statement text as given, so it must be written as the SQL identifier
    // it names.
    return execScript((std::string("LISTEN ") + channel).c_str());
}

int PgConnection::socket() const
{
    return PQsocket(m_conn);
}

int PgConnection::takeNotifications()
{
    // PQconsumeInput reads what has arrived without waiting.
    if (PQstatus(m_conn) != CONNECTION_OK || !PQconsumeInput(m_conn)) {
        if (!m_inTransaction)
            reconnect();
        return 1; // something may have changed meanwhile
    }
    int n = 0;
    while (PGnotify *note = PQnotifies(m_conn)) {
        // Notifications are only counted; their channel and payload are not examined.
        PQfreemem(note);
        ++n;
    }
    return n;
}

} // namespace kestrava
