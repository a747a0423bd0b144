/*
 * Out-of-line parts of Statement: preparing, and binding and reading text.
 */
#include "core/sqlite_statement.h"

namespace kestrava {

Statement::Statement(sqlite3 *db, const char *sql)
{
    // On failure the handle is finalized and set to null, so ok() reports the failure.
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

Statement &Statement::bind(int i, const QString &v)
{
    const QByteArray utf8 = v.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text, since utf8 is freed when this returns.
    sqlite3_bind_text(m_stmt, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

QString Statement::text(int col) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
    // A NULL column gives a null QString. The length comes from column_bytes, so the text needs no
    // terminator.
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col)) : QString();
}

} // namespace kestrava
