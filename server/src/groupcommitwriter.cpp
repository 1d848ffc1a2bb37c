#include "groupcommitwriter.h"

#include <iostream>

namespace tockwell::stats {

GroupCommitWriter::GroupCommitWriter(Store& store)
    : store_(store)
    , thread_([this](std::stop_token stop) { run(stop); })
{
}

GroupCommitWriter::~GroupCommitWriter()
{
    thread_.request_stop();
    thread_.join();
}

void GroupCommitWriter::submit(Record record, Completion completion)
{
    {
        const std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
        completions_.push_back(std::move(completion));
    }
    queued_.notify_one();
}

std::size_t GroupCommitWriter::queued()
{
    const std::lock_guard lock(mutex_);
    return records_.size();
}

void GroupCommitWriter::run(std::stop_token stop)
{
    for (;;) {
        std::vector<Record> records;
        std::vector<Completion> completions;
        {
            std::unique_lock lock(mutex_);
            // Once stopping, the queue is still drained before the thread ends.
            if (!queued_.wait(lock, stop, [this] { return !records_.empty(); }))
                return;
            records.swap(records_);
            completions.swap(completions_);
        }
        writeBatch(records, completions);
    }
}

void GroupCommitWriter::writeBatch(const std::vector<Record>& records, const std::vector<Completion>& completions)
{
    bool stored = false;
    try {
        store_.write(records);
        stored = true;
    } catch (const std::exception& error) {
        std::cerr << "tockwell-stats: storing " << records.size() << " records failed: " << error.what() << '\n';
    }
    for (const Completion& completion : completions)
        completion(stored);
}

} // namespace tockwell::stats
