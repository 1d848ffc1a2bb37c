#pragma once

#include "net/laterstart.h"

#include <QLocalServer>
#include <QObject>

#include <functional>

class QLocalSocket;

// The running instance's end of the single-instance guard: hears later starts on a local
// socket only its user can reach. Deleting it closes the socket.
class LaterStartServer : public QObject
{
public:
    explicit LaterStartServer(std::function<void(const LaterStart &)> heard);

    bool listen(const QString &address, QString *error);

private:
    void accept();
    void read(QLocalSocket *socket);

    std::function<void(const LaterStart &)> m_heard;
    QLocalServer m_server;
};

// A later start's end: hands `start` to the instance listening on `address`, retrying for a
// moment while it sets up its socket. `done` runs once, told whether the instance answered that
// it heard it, unless `context` is gone by then.
void handOverLaterStart(const QString &address, const LaterStart &start, QObject *context,
                        std::function<void(bool heard)> done);
