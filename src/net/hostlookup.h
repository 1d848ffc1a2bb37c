#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

// Looks up a host name's addresses on a thread of its own, which the program's end does not
// wait for: Qt waits for its own lookups when the application goes, and a resolver that
// never answers (a laptop gone offline) would hold the end for as long. `found` runs on this
// object's thread, with no addresses when there are none; deleting this object drops it.
class HostLookup : public QObject
{
public:
    using Found = std::function<void(const QList<QHostAddress> &)>;

    HostLookup(const QString &name, QObject *parent, Found found);
    ~HostLookup() override;

private:
    struct Link;

    std::shared_ptr<Link> m_link;
    Found m_found;
};
