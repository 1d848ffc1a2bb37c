#pragma once

#include <QStringList>

#include <functional>

class QWidget;

// Turns the program's window into the floating square and keeps the program to one instance.
class Config
{
public:
    enum class Start {
        Primary,    // this process runs the fish
        HandedOver, // another instance runs: the arguments are being handed over, then exit 0
        Failed,     // a platform service failed: start-up ends here
    };

    // A later start whose running instance is gone meanwhile runs the fish after all: it
    // calls `takeOver` from the event loop instead of ending.
    static Start initWindow(const QStringList &arguments, std::function<void()> takeOver = {});
    // From the event loop: applies the window options, then places, shows and focuses it.
    static void showWhenReady(QWidget *window);
    // Brings the window forward, restored if it was minimised; with a later start's token
    // where the window system asks for one.
    static void bringToFront(QWidget *window, const QString &activationToken = {});
    // Puts the window back at its start place on the primary screen and brings it forward.
    // Only where the platform places windows (WindowHints::placesWindows).
    static void bringBack(QWidget *window);

private:
    static Start setSingleInstance(const QStringList &arguments, std::function<void()> takeOver);
    static void applyWindowOptions(QWidget *window);
    static void readyStep(QWidget *window);
};
