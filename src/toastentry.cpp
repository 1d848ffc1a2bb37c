#include "toastentry.h"

#include "programwide.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <array>
#include <tuple>
#include <utility>

namespace {

// Design units on the 300 × 300 canvas.
constexpr double fontSize = 32.0;
constexpr double leftInset = 120.0; // from the window's right edge
constexpr std::array<double, ToastEntry::lastStage + 1> stageTops{40.0, 20.0, 0.0};

QString meritText(int count)
{
    if (count >= 100)
        return QStringLiteral("平安+") + QString::number(count / 100);
    return QStringLiteral("功德+") + QString::number(count);
}

// Every character a merit text can show.
QString everyCharacter()
{
    return QStringLiteral("功德平安+0123456789");
}

// Qt rounds every font size to whole pixels: the nearest one, and the scale for the rest.
std::pair<QFont, double> textFont(double pixels)
{
    QFont font = ToastEntry::typeface();
    font.setPixelSize(qMax(1, qRound(pixels)));
    return {font, pixels / font.pixelSize()};
}

} // namespace

// The text starts 120 design units from the right edge at 32 units a character and is never
// cut short: "功德+99" needs a narrow face for "+99" (the two characters are 64 units in any
// face). Each family is tried in turn for each character: the narrow Latin faces of Linux
// (Liberation's, then the one Ghostscript's fonts bring) and Windows (Office's Arial Narrow,
// Windows' own Bahnschrift Condensed), then the CJK faces for 功德平安.
QFont ToastEntry::typeface()
{
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
                      QStringLiteral("Arial Narrow"), QStringLiteral("Bahnschrift Condensed"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Microsoft YaHei")});
    return font;
}

ShownValue::ShownValue(QObject *parent)
    : QObject(parent)
{
    m_glide.setDuration(glideMs);
    connect(&m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_value = value.toDouble();
        Q_EMIT changed();
    });
}

void ShownValue::setTarget(double target)
{
    if (m_target == target)
        return;
    const bool first = !m_target;
    m_target = target;
    if (first) {
        m_value = target;
        return;
    }
    m_glide.stop();
    m_glide.setStartValue(m_value);
    m_glide.setEndValue(target);
    m_glide.start();
}

ToastEntry::ToastEntry(const QColor &colour, QWidget *parent)
    : OverlayEntry(parent)
    , m_colour(colour)
{
    for (ShownValue *value : {&m_left, &m_top, &m_opacity})
        connect(value, &ShownValue::changed, this, &ToastEntry::place);
}

void ToastEntry::advanceStage()
{
    ++m_stage;
    rebuild();
}

QRectF ToastEntry::shownRect() const
{
    return {QPointF(m_left.value(), m_top.value()), m_textSize * m_fontScale};
}

bool ToastEntry::isGliding() const
{
    return m_left.isGliding() || m_top.isGliding() || m_opacity.isGliding();
}

void ToastEntry::rebuild()
{
    const DesignScale scale = designScale();
    m_text = meritText(meritCount);
    measureText(scale.sp(fontSize));
    m_left.setTarget(windowSide - scale.w(leftInset));
    m_top.setTarget(scale.h(stageTops[m_stage]));
    m_opacity.setTarget(m_stage == 1 ? 1.0 : 0.0);
    place();
    Q_EMIT rebuilt();
}

void ToastEntry::measureText(double pixels)
{
    std::tie(m_font, m_fontScale) = textFont(pixels);
    m_textSize = QFontMetricsF(m_font, this).size(Qt::TextSingleLine, m_text);
}

void ToastEntry::prepareText(const DesignScale &scale)
{
    const auto [font, fontScale] = textFont(scale.sp(fontSize));
    const QSizeF size = QFontMetricsF(font).size(Qt::TextSingleLine, everyCharacter()) * fontScale;
    QImage scratch(size.toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter painter(&scratch);
    painter.setFont(font);
    painter.scale(fontScale, fontScale);
    painter.drawText(QPointF(0, QFontMetricsF(font).ascent()), everyCharacter());
}

// The widget sits on whole pixels; the fraction goes to the painter.
void ToastEntry::place()
{
    setGeometry(shownRect().toAlignedRect());
    update();
}

void ToastEntry::paintEvent(QPaintEvent *)
{
    if (shownOpacity() <= 0.0)
        return;
    QPainter painter(this);
    painter.setOpacity(shownOpacity());
    painter.setFont(m_font);
    painter.setPen(m_colour);
    painter.translate(shownRect().topLeft() - pos());
    painter.scale(m_fontScale, m_fontScale);
    painter.drawText(QRectF(QPointF(), m_textSize), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_text);
}
