// The writer's batching, with a store that holds each transaction until the test lets it go,
// so that what queues up meanwhile is known exactly.
#include "groupcommitwriter.h"
#include "testmain.h"

#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace tockwell::stats;

namespace {

Record report(std::int64_t merit)
{
    return {Record::Kind::Report, "0123456789abcdef0123456789abcdef", 29'000'000, merit};
}

class HeldStore final : public Store {
public:
    void write(std::span<const Record> records) override
    {
        std::unique_lock lock(mutex_);
        begun_.push_back(records.size());
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ > 0; });
        --released_;
        if (failNext_) {
            failNext_ = false;
            throw StoreError("the disk is full");
        }
        for (const Record& record : records)
            merits_.push_back(record.merit);
        batches_.push_back(records.size());
    }

    Figures figures(std::int64_t, std::int64_t, std::int64_t) override { return {}; }

    // Waits until the next transaction has begun; returns its number of records.
    std::size_t awaitWrite()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return begun_.size() > awaited_; });
        return begun_[awaited_++];
    }

    // Lets transactions go on; with fail, the first of them fails.
    void release(int transactions = 1, bool fail = false)
    {
        const std::lock_guard lock(mutex_);
        released_ += transactions;
        failNext_ = fail;
        changed_.notify_all();
    }

    std::vector<std::size_t> batches()
    {
        const std::lock_guard lock(mutex_);
        return batches_;
    }

    std::vector<std::int64_t> merits()
    {
        const std::lock_guard lock(mutex_);
        return merits_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> begun_;
    std::size_t awaited_ = 0;
    int released_ = 0;
    bool failNext_ = false;
    std::vector<std::size_t> batches_;
    std::vector<std::int64_t> merits_;
};

// What each submitted record was told, in submission order.
class Outcomes {
public:
    GroupCommitWriter::Completion next()
    {
        const std::lock_guard lock(mutex_);
        const std::size_t index = outcomes_.size();
        outcomes_.emplace_back();
        return [this, index](bool stored) {
            const std::lock_guard lock(mutex_);
            outcomes_[index] = stored;
            changed_.notify_all();
        };
    }

    std::vector<std::optional<bool>> awaitAll()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
            return std::all_of(outcomes_.begin(), outcomes_.end(), [](const auto& o) { return o.has_value(); });
        });
        return outcomes_;
    }

    std::vector<std::optional<bool>> now()
    {
        const std::lock_guard lock(mutex_);
        return outcomes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<bool>> outcomes_;
};

} // namespace

class GroupCommitWriterTest : public QObject {
    Q_OBJECT

private slots:
    // Whatever queues while a transaction runs goes into the next one, all together,
    // and nobody hears back before their own transaction is over.
    void recordsQueuedDuringATransactionShareTheNext()
    {
        HeldStore store;
        Outcomes outcomes;
        GroupCommitWriter writer(store);

        writer.submit(report(1), outcomes.next());
        QCOMPARE(store.awaitWrite(), 1u);
        for (int merit = 2; merit <= 5; ++merit)
            writer.submit(report(merit), outcomes.next());
        QCOMPARE(writer.queued(), 4u);
        QCOMPARE(outcomes.now(), std::vector<std::optional<bool>>(5));

        store.release();
        QCOMPARE(store.awaitWrite(), 4u);
        QCOMPARE(outcomes.now().front(), std::optional(true));
        QCOMPARE(outcomes.now().back(), std::nullopt);
        store.release();

        QCOMPARE(outcomes.awaitAll(), std::vector<std::optional<bool>>(5, true));
        QCOMPARE(store.batches(), (std::vector<std::size_t>{1, 4}));
        QCOMPARE(store.merits(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    }

    // A failed transaction fails every record in it, and only those; the writer goes on.
    void failedTransactionFailsItsWholeBatch()
    {
        HeldStore store;
        Outcomes outcomes;
        GroupCommitWriter writer(store);

        writer.submit(report(1), outcomes.next());
        QCOMPARE(store.awaitWrite(), 1u);
        writer.submit(report(2), outcomes.next());
        writer.submit(report(3), outcomes.next());
        store.release();
        QCOMPARE(store.awaitWrite(), 2u);
        writer.submit(report(4), outcomes.next());
        store.release(1, true);
        QCOMPARE(store.awaitWrite(), 1u);
        store.release();

        const std::vector<std::optional<bool>> told{true, false, false, true};
        QCOMPARE(outcomes.awaitAll(), told);
        QCOMPARE(store.merits(), (std::vector<std::int64_t>{1, 4}));
    }

    // The writer does not go before everything submitted to it is written and told.
    void destructionWritesWhatIsQueued()
    {
        HeldStore store;
        Outcomes outcomes;
        {
            GroupCommitWriter writer(store);
            writer.submit(report(1), outcomes.next());
            QCOMPARE(store.awaitWrite(), 1u);
            writer.submit(report(2), outcomes.next());
            writer.submit(report(3), outcomes.next());
            store.release(2);
        }
        QCOMPARE(outcomes.now(), std::vector<std::optional<bool>>(3, true));
        QCOMPARE(store.batches(), (std::vector<std::size_t>{1, 2}));
    }
};

TOCKWELL_TEST_GUILESS_MAIN(GroupCommitWriterTest)
#include "tst_groupcommitwriter.moc"
