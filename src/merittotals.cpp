#include "merittotals.h"

#include "wholefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>

#include <cmath>
#include <optional>
#include <utility>

namespace {

const QString dayKey = QStringLiteral("day");
const QString todayKey = QStringLiteral("today");
const QString totalKey = QStringLiteral("total");

using Counts = MeritTotals::Counts;

// A save at the end waits this long for another run's save; one during the run never waits.
constexpr int endLockWaitMs = 1000;
// The file holds some 60 bytes; far more is no file of ours.
constexpr qint64 maxFileBytes = 64 * 1024;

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
        *reason = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a JSON object");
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
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { save(0); });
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
        m_newToday = 0;
    }
    ++m_today;
    ++m_total;
    ++m_newToday;
    ++m_newTotal;
    if (m_keepsFile && !m_saveTimer.isActive())
        m_saveTimer.start();
}

// A save that failed left knocks unkept even with none pending: they are kept now if they can be.
bool MeritTotals::flush()
{
    if (!m_saveTimer.isActive() && !m_lastSaveFailed)
        return true;
    m_saveTimer.stop();
    return save(endLockWaitMs);
}

// A day after today was saved by a wrong clock: today starts from the knocks of this day.
void MeritTotals::load()
{
    if (const std::optional<Counts> counts = read()) {
        const QDate now = m_clock();
        m_day = counts->day > now ? now : counts->day;
        m_today = counts->day > now ? 0 : counts->today;
        m_total = counts->total;
    }
}

// A missing file is a first run; an unusable one is kept for whoever wants to look at it.
std::optional<Counts> MeritTotals::read()
{
    if (!QFileInfo::exists(m_filePath))
        return std::nullopt;
    QString reason;
    const std::optional<QByteArray> bytes = readWholeFile(m_filePath, maxFileBytes, &reason);
    const std::optional<Counts> counts = bytes ? parse(*bytes, &reason) : std::nullopt;
    if (!counts)
        m_keepsFile = setAside(reason);
    return counts;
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

// Another run may be saving at this moment: a save during the run tries again after the
// delay rather than wait on the UI thread; the one at the end waits a moment.
bool MeritTotals::save(int lockWaitMs)
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    QLockFile lock(m_filePath + QStringLiteral(".lock"));
    QString error;
    bool saved = false;
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot make the folder %1").arg(folder);
    } else if (lock.tryLock(lockWaitMs)) {
        saved = saveLocked(&error);
    } else if (lock.error() == QLockFile::LockFailedError) {
        m_saveTimer.start();
        if (lockWaitMs == 0)
            return false;
        error = QStringLiteral("another run holds %1").arg(lock.fileName());
    } else {
        error = QStringLiteral("cannot make %1").arg(lock.fileName());
    }
    if (!saved && !m_lastSaveFailed && !error.isEmpty())
        qWarning("tockwell: cannot keep the merit totals in %s: %s", qPrintable(m_filePath), qPrintable(error));
    m_lastSaveFailed = !saved;
    return saved;
}

// Under the lock: what the file holds now, with this run's new knocks added.
bool MeritTotals::saveLocked(QString *error)
{
    const std::optional<Counts> onDisk = read();
    if (!m_keepsFile)
        return false; // told by setAside
    const Counts counts = withNewKnocks(onDisk.value_or(Counts{}));
    const QJsonObject object{{dayKey, counts.day.toString(Qt::ISODate)},
                             {todayKey, counts.today},
                             {totalKey, counts.total}};
    if (!writeWholeFile(m_filePath, QJsonDocument(object).toJson(QJsonDocument::Compact), error))
        return false;
    m_day = counts.day;
    m_today = counts.today;
    m_total = counts.total;
    m_newToday = 0;
    m_newTotal = 0;
    return true;
}

// Today's knocks of another run count only on their own day: the later day wins, unless it
// is after today, which only a wrong clock saves.
Counts MeritTotals::withNewKnocks(const Counts &onDisk) const
{
    Counts counts = onDisk;
    counts.total += m_newTotal;
    if (onDisk.day == m_day) {
        counts.today += m_newToday;
    } else if (!onDisk.day.isValid() || onDisk.day < m_day || onDisk.day > m_clock()) {
        counts.day = m_day;
        counts.today = m_newToday;
    }
    return counts;
}
