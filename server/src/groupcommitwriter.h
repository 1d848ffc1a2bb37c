#pragma once

#include "store.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tockwell::stats {

// Makes records durable in batches: one thread takes every record queued while the previous
// transaction ran and writes them all in one Store::write, so a busy server pays one commit
// for many requests. Each record's completion learns whether its batch was stored.
class GroupCommitWriter {
public:
    // Called on the writer thread; true when the record is durable, false when its batch failed.
    using Completion = std::function<void(bool stored)>;

    explicit GroupCommitWriter(Store& store);
    // Writes whatever is still queued before it returns.
    ~GroupCommitWriter();

    GroupCommitWriter(const GroupCommitWriter&) = delete;
    GroupCommitWriter& operator=(const GroupCommitWriter&) = delete;

    void submit(Record record, Completion completion);

    // Records waiting for the next transaction, not counting those being written.
    std::size_t queued();

private:
    void run(std::stop_token stop);
    void writeBatch(const std::vector<Record>& records, const std::vector<Completion>& completions);

    Store& store_;
    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::vector<Record> records_;
    std::vector<Completion> completions_;
    std::jthread thread_; // last: it runs on the members above
};

} // namespace tockwell::stats
