// Small RAII helpers over the SQLite C API: every statement is prepared and
// takes its values through bound parameters.
#pragma once

#include <sqlite3.h>

#include <QString>

#include <cstdint>
#include <utility>

namespace kestrava {

// Owns one prepared statement and finalizes it on destruction. It is move-only, and a
// default-built or failed one has ok() false.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3 *db, const char *sql);
    // Finalizing a null handle does nothing, so a moved-from or failed statement is fine to
    // destroy.
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement(Statement &&o) noexcept
        : m_stmt(std::exchange(o.m_stmt, nullptr))
    {
    }
    // The swap hands the old statement to o, which finalizes it when o is destroyed.
    Statement &operator=(Statement &&o) noexcept
    {
        std::swap(m_stmt, o.m_stmt);
        return *this;
    }

    bool ok() const { return m_stmt != nullptr; }
    sqlite3_stmt *get() const { return m_stmt; }

    // Clearing the bindings after the reset makes every parameter NULL until it is bound again.
    Statement &reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return *this;
    }
    // Each bind returns *this, so binds chain into step(), as in s.bind(1, a).bind(2, b).step().
    Statement &bind(int i, std::int64_t v)
    {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Statement &bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
    Statement &bind(int i, double v)
    {
        sqlite3_bind_double(m_stmt, i, v);
        return *this;
    }
    Statement &bindNull(int i)
    {
        sqlite3_bind_null(m_stmt, i);
        return *this;
    }
    Statement &bind(int i, const QString &v);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_stmt); }

    std::int64_t int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    double real(int col) const { return sqlite3_column_double(m_stmt, col); }
    // Tells a NULL apart from 0, which int64() and real() both return for a NULL.
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    QString text(int col) const;

private:
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace kestrava
