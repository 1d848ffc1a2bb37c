#include "toast.h"

QFuture<void> Toast::toast(QWidget *, const QColor &)
{
    return {};
}
