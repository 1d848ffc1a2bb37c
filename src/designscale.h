#pragma once

#include <QSizeF>

// Turns lengths and font sizes given on a 300 × 300 design canvas into logical pixels
// of the view it holds the size of. The factor is computed first, then multiplied.
struct DesignScale
{
    static constexpr double canvasSide = 300.0;

    QSizeF viewSize;

    double w(double designWidth) const
    {
        const double factor = viewSize.width() / canvasSide;
        return factor * designWidth;
    }
    double h(double designHeight) const
    {
        const double factor = viewSize.height() / canvasSide;
        return factor * designHeight;
    }
    // Font sizes follow the width alone.
    double sp(double designFontSize) const
    {
        const double factor = viewSize.width() / canvasSide;
        return factor * designFontSize;
    }
    bool isEmpty() const { return viewSize.width() == 0 && viewSize.height() == 0; }
};
