#pragma once

#include <QColor>
#include <QFuture>

#include <functional>

class QObject;
class QWidget;

// The rising merit text of a click.
class Toast
{
public:
    // Runs `step` once after `ms`, unless `context` is destroyed first.
    using Scheduler = std::function<void(int ms, QObject *context, std::function<void()> step)>;

    // Shows one toast in the overlay above `context`, in `colour` for its whole life.
    // Returns before any of its timed stages; the future completes when the toast is gone,
    // or at once when there is no overlay to show it in.
    static QFuture<void> toast(QWidget *context, const QColor &colour);
    // Readies the toasts' text in the overlay above `context` ahead of the first one.
    static void prepare(QWidget *context);

    // Tests move the stages on by hand; an empty scheduler restores the one-shot timers.
    static void setScheduler(Scheduler scheduler);
};
