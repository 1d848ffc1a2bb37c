#pragma once

#include <QString>
#include <QStringList>

// What a later start hands to the running instance.
struct LaterStart
{
    QStringList arguments;
    // Lets the running instance come forward where the window system wants proof that the
    // user asked for it just now (Wayland's xdg-activation); empty where there is none.
    QString activationToken;
};
