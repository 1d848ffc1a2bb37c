#include "merittotals.h"

#include "wholefile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>
#include <optional>
#include <utility>

namespace {

const QString dayKey = QStringLiteral("day");
const QString todayKey = QStringLiteral("today");
const QString totalKey = QStringLiteral("total");

struct Counts
{
    QDate day;
    qint64 today = 0;
    qint64 total = 0;
};

// A whole number from 0 up to 2^53, beyond which JSON's numbers stop being exact.
std::optional<qint64> countFrom(const QJsonValue &value)
{
    constexpr double largestExact = 9007199254740992.0;
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > largestExact || number != std::floor(number))
        return std::nullopt;
    return value.toInteger();
}

std::optional<Counts> parse(const QByteArray &bytes, QString *reason)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (!document.isObject()) {
        *reason = error.error != QJsonParseError::NoError ? error.errorString()
                                                          : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QDate day = QDate::fromString(object.value(dayKey).toString(), Qt::ISODate);
    const std::optional<qint64> today = countFrom(object.value(todayKey));
    const std::optional<qint64> total = countFrom(object.value(totalKey));
    if (!day.isValid() || !today || !total) {
        *reason = QStringLiteral("a day and two counts expected");
        return std::nullopt;
    }
    if (*today > *total) {
        *reason = QStringLiteral("today above the total");
        return std::nullopt;
    }
    return Counts{day, *today, *total};
}

} // namespace

MeritTotals::MeritTotals(QString filePath, Clock clock, int saveDelayMs, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
    , m_clock(std::move(clock))
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &MeritTotals::save);
    load();
}

QString MeritTotals::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/totals.json");
}

// Yesterday's count is not today's, even before today's first knock.
qint64 MeritTotals::today() const
{
    return m_day == m_clock() ? m_today : 0;
}

qint64 MeritTotals::total() const
{
    return m_total;
}

// The timer is armed only when none is pending: restarting it at every knock would put the
// save off for as long as the knocking goes on.
void MeritTotals::addKnock()
{
    const QDate now = m_clock();
    if (now != m_day) {
        m_day = now;
        m_today = 0;
    }
    ++m_today;
    ++m_total;
    if (m_keepsFile && !m_saveTimer.isActive())
        m_saveTimer.start();
}

// A save that failed left knocks unkept even with none pending: they are kept now if they can be.
bool MeritTotals::flush()
{
    if (!m_saveTimer.isActive() && !m_lastSaveFailed)
        return true;
    m_saveTimer.stop();
    return save();
}

// A missing file is a first run; an unusable one is kept for whoever wants to look at it.
void MeritTotals::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_keepsFile = setAside(file.errorString());
        return;
    }
    QString reason;
    const std::optional<Counts> counts = parse(file.readAll(), &reason);
    file.close();
    if (!counts) {
        m_keepsFile = setAside(reason);
        return;
    }
    m_day = counts->day;
    m_today = counts->today;
    m_total = counts->total;
}

// Renamed, never copied over: an earlier file set aside in the same second stays as it is.
bool MeritTotals::setAside(const QString &reason)
{
    const QString stem = m_filePath + QStringLiteral(".corrupt-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = stem + u'-' + QString::number(n);
    QFile file(m_filePath);
    if (file.rename(target)) {
        qWarning("tockwell: the merit totals in %s are unusable (%s); set aside as %s, counting from 0",
                 qPrintable(m_filePath), qPrintable(reason), qPrintable(QFileInfo(target).fileName()));
        return true;
    }
    qWarning("tockwell: the merit totals in %s are unusable (%s) and cannot be set aside (%s); "
             "counting from 0 without keeping them",
             qPrintable(m_filePath), qPrintable(reason), qPrintable(file.errorString()));
    return false;
}

bool MeritTotals::save()
{
    const QJsonObject object{{dayKey, m_day.toString(Qt::ISODate)}, {todayKey, m_today}, {totalKey, m_total}};
    QString error;
    const bool saved = writeWholeFile(m_filePath, QJsonDocument(object).toJson(QJsonDocument::Compact), &error);
    if (!saved && !m_lastSaveFailed)
        qWarning("tockwell: cannot keep the merit totals in %s: %s", qPrintable(m_filePath), qPrintable(error));
    m_lastSaveFailed = !saved;
    return saved;
}
