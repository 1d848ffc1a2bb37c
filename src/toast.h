#pragma once

#include <QColor>
#include <QFuture>

class QWidget;

// The rising merit text of a click.
class Toast
{
public:
    // Shows one toast in the overlay above `context`, in `colour` for its whole life.
    // Returns before any of its timed stages.
    static QFuture<void> toast(QWidget *context, const QColor &colour);
};
