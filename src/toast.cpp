#include "toast.h"

#include "overlay.h"
#include "toastentry.h"

#include <QPromise>
#include <QTimer>

#include <array>
#include <memory>

namespace {

// The wait before each next stage, and after the last one before the toast goes.
constexpr std::array<int, ToastEntry::lastStage + 1> stageWaitsMs{200, 300, 500};

void afterTimer(int ms, QObject *context, std::function<void()> step)
{
    QTimer::singleShot(ms, context, std::move(step));
}

Toast::Scheduler &scheduler()
{
    static Toast::Scheduler current = afterTimer;
    return current;
}

// The promise rides along the waits: if the entry dies early, dropping the last wait
// cancels and completes the future.
void runStages(Overlay *overlay, ToastEntry *entry, std::shared_ptr<QPromise<void>> done)
{
    scheduler()(stageWaitsMs[entry->stage()], entry, [overlay, entry, done] {
        if (entry->stage() == ToastEntry::lastStage) {
            overlay->remove(entry);
            done->finish();
            return;
        }
        entry->advanceStage();
        runStages(overlay, entry, done);
    });
}

} // namespace

QFuture<void> Toast::toast(QWidget *context, const QColor &colour)
{
    Overlay *overlay = Overlay::of(context);
    if (!overlay)
        return QtFuture::makeReadyFuture();

    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto *entry = new ToastEntry(colour);
    overlay->insert(entry);
    runStages(overlay, entry, done);
    return done->future();
}

void Toast::prepare(QWidget *context)
{
    if (const Overlay *overlay = Overlay::of(context))
        ToastEntry::prepareText(overlay->designScale());
}

void Toast::setScheduler(Scheduler replacement)
{
    scheduler() = replacement ? std::move(replacement) : afterTimer;
}
