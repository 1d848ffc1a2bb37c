#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Today's merit and the merit of all time, kept in a small JSON file across runs. Loaded at
// once (the file is tiny); written a few seconds after a knock, so a killed program loses
// no more than those seconds, and at the end through flush(). Other runs of the same user
// (another session) keep theirs in the same file: a save adds this run's new knocks to what
// the file holds then, under a lock file beside it. A file that cannot be read or makes no
// sense is set aside beside itself, never overwritten, and counting starts over.
class MeritTotals : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDate()>;
    static constexpr int defaultSaveDelayMs = 3000;

    struct Counts
    {
        QDate day;
        qint64 today = 0;
        qint64 total = 0;
    };

    explicit MeritTotals(QString filePath, Clock clock = &QDate::currentDate, int saveDelayMs = defaultSaveDelayMs,
                         QObject *parent = nullptr);

    // Where the program keeps them: the user's data folder.
    static QString defaultFilePath();

    qint64 today() const;
    qint64 total() const;
    bool isSavePending() const { return m_saveTimer.isActive(); }

    // One more merit; the first of a new local day starts today's count over.
    void addKnock();
    // Writes a pending or failed save now (at the program's end); false when it could not be
    // written.
    bool flush();

private:
    void load();
    std::optional<Counts> read();
    bool setAside(const QString &reason);
    bool save(int lockWaitMs);
    bool saveLocked(QString *error);
    Counts withNewKnocks(const Counts &onDisk) const;

    const QString m_filePath;
    const Clock m_clock;
    QTimer m_saveTimer;
    QDate m_day;
    qint64 m_today = 0;
    qint64 m_total = 0;
    qint64 m_newToday = 0;   // knocks of m_day not saved yet
    qint64 m_newTotal = 0;   // knocks not saved yet
    bool m_keepsFile = true; // false when an unusable file could not be set aside
    // Its knocks are still to be kept; a failing folder is told once, not every few seconds.
    bool m_lastSaveFailed = false;
};
