#include "core/store.h"

#include "core/pg_store.h"
#include "core/sqlite_store.h"
#include "core/store_location.h"

namespace kestrava {

std::unique_ptr<Store> Store::open(const QString &location, Mode mode, QString *error)
{
    if (isPostgresLocation(location)) {
        auto store = std::make_unique<PgStore>();
        if (!store->open(location, mode, error))
            return nullptr;
        return store;
    }
    auto store = std::make_unique<SqliteStore>();
    if (!store->open(location, mode, error))
        return nullptr;
    return store;
}

QString Store::newerSchemaError(const QString &location, int version)
{
    return QStringLiteral("store %1 has schema version %2, newer than this Kestrava knows (%3): use the Kestrava "
                          "that wrote it, or a newer one")
        .arg(location)
        .arg(version)
        .arg(kSchemaVersion);
}

bool Store::checkReadable(Store *store, const QString &location, int version, QString *error)
{
    QString why;
    if (version < 0)
        why = QStringLiteral("cannot read store %1: %2").arg(location, store->lastError());
    else if (version == 0)
        why = QStringLiteral("%1 holds no Kestrava store").arg(location);
    else if (version > kSchemaVersion)
        why = newerSchemaError(location, version);
    if (!why.isEmpty() && error)
        *error = why;
    return why.isEmpty();
}

Store::Transaction::Transaction(Store &store)
    : m_store(store)
    , m_active(store.beginTransaction())
{
}

Store::Transaction::~Transaction()
{
    rollback();
}

bool Store::Transaction::commit()
{
    // On failure the transaction stays for rollback(), or the end of the
    // scope, so that lastError() still tells why.
    if (!m_active || !m_store.commitTransaction())
        return false;
    m_active = false;
    return true;
}

void Store::Transaction::rollback()
{
    if (m_active)
        m_store.rollbackTransaction();
    m_active = false;
}

} // namespace kestrava
