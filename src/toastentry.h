#pragma once

#include "overlay.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QVariantAnimation>

#include <optional>

// A shown number that takes its first target at once and glides linearly to each later,
// different target, from wherever it is at that moment.
class ShownValue : public QObject
{
    Q_OBJECT
public:
    static constexpr int glideMs = 100;

    explicit ShownValue(QObject *parent = nullptr);

    double value() const { return m_value; }
    bool isGliding() const { return m_glide.state() == QAbstractAnimation::Running; }
    void setTarget(double target);

Q_SIGNALS:
    void changed();

private:
    QVariantAnimation m_glide;
    std::optional<double> m_target;
    double m_value = 0.0;
};

// One rising merit text in the overlay. Each rebuild reads the merit count, the view's
// scale and the toast's stage; its place and opacity then glide to what they say.
class ToastEntry : public OverlayEntry
{
    Q_OBJECT
public:
    static constexpr int lastStage = 2;

    explicit ToastEntry(const QColor &colour, QWidget *parent = nullptr);

    int stage() const { return m_stage; }
    // Rebuilds this entry alone: the other toasts and the page stay as they are.
    void advanceStage();

    const QString &text() const { return m_text; }
    // Where the text is shown in the overlay, in fractional logical pixels; the widget
    // covers the whole pixels around it.
    QRectF shownRect() const;
    double shownOpacity() const { return m_opacity.value(); }
    bool isGliding() const;

    void rebuild() override;

    // The merit text's font, of no size yet.
    static QFont typeface();

    // Finds the text's font and draws every character a toast shows once, off screen, so
    // that the first toast waits for none of it (the fallback font for the Chinese
    // characters takes tens of milliseconds to find under Wine).
    static void prepareText(const DesignScale &scale);

Q_SIGNALS:
    void rebuilt();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void measureText(double pixels);
    void place();

    const QColor m_colour;
    int m_stage = 0;
    QString m_text;
    QFont m_font;
    double m_fontScale = 1.0;
    QSizeF m_textSize; // in the font's whole pixels, before m_fontScale
    ShownValue m_left;
    ShownValue m_top;
    ShownValue m_opacity;
};
