#include "core/store.h"

#include "core/sqlite_store.h"

namespace kestrava {

std::unique_ptr<Store> Store::open(const QString &location, Mode mode, QString *error)
{
    auto store = std::make_unique<SqliteStore>();
    if (!store->open(location, mode, error))
        return nullptr;
    return store;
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
