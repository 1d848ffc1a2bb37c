#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The endpoints and key of a run: built-in defaults, overridable per run through the
// environment, read once at start and fixed afterwards.
struct Settings
{
    QUrl statsEndpoint;
    QUrl reportEndpoint;
    QString applicationKey;

    // Reads TOCKWELL_STATS_ENDPOINT, TOCKWELL_REPORT_ENDPOINT and TOCKWELL_APP_KEY over the
    // built-in defaults. On a bad value returns nothing and sets `error` to one line naming
    // the variable and what it expects (never the key's value).
    static std::optional<Settings> fromEnvironment(QString *error);

    // The settings of this run; install() is called once at start (tests may call it again).
    static const Settings &current();
    static void install(const Settings &settings);
};
