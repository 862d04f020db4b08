#pragma once

#include <QSet>
#include <QString>

namespace hv {

//! Who listens along to which listening session. It outlives the sessions' stores: the in-call screen builds a
//! new store whenever its task starts again, and that store takes the viewer's choice over from here when it
//! accepts the session's first state. The app makes one and hands it to every store; main thread only.
class JoinedListening
{
public:
    bool contains(const QString &key) const { return m_keys.contains(key); }
    void insert(const QString &key) { m_keys.insert(key); }
    void remove(const QString &key) { m_keys.remove(key); }
    //! Forgets every session whose key starts with `prefix` (one store's party, call session and viewer).
    void removeStartingWith(const QString &prefix)
    {
        m_keys.removeIf([&prefix](const QString &key) {
            return key.startsWith(prefix);
        });
    }
    bool isEmpty() const { return m_keys.isEmpty(); }

private:
    QSet<QString> m_keys;
};

} // namespace hv
