#include "net/hostlookup.h"

#include <QHostInfo>
#include <QMutex>

#include <thread>
#include <utility>

// The lookup thread outlives this object whenever the resolver is slow: it answers only
// through the link, and only while this object is there to be answered.
struct HostLookup::Link
{
    QMutex mutex;
    HostLookup *lookup = nullptr;
};

HostLookup::HostLookup(const QString &name, QObject *parent, Found found)
    : QObject(parent)
    , m_link(std::make_shared<Link>())
    , m_found(std::move(found))
{
    m_link->lookup = this;
    std::thread([link = m_link, name] {
        const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
        const QMutexLocker locker(&link->mutex);
        if (HostLookup *lookup = link->lookup)
            QMetaObject::invokeMethod(
                lookup, [lookup, addresses] { lookup->m_found(addresses); }, Qt::QueuedConnection);
    }).detach();
}

HostLookup::~HostLookup()
{
    const QMutexLocker locker(&m_link->mutex);
    m_link->lookup = nullptr;
}
