// Worker threads for an extraction pass: jobs (entries, by their index in
// the pass's list) are queued in list order and taken from the front by the
// workers; the caller's thread waits for them one by one, in order.
//
// The pool knows nothing of entries: the caller's run function decodes one.
// A job queued but not started when the caller reaches it is given back to
// the caller, which then does it its own way; while the caller waits for a
// job a worker is running, it runs jobs queued behind it itself, so that
// its thread decodes too.
//
// Deadlock freedom: a job never waits for anything but the system; the
// caller waits only for a job that is running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vardex {

// The most threads an extraction pass decodes on, the caller's included.
constexpr uint32_t kMaxExtractThreads = 64;

class EntryWorkers {
public:
    // Runs job `index` on the thread that took it; `slot` tells which:
    // 0 to workers - 1 for the workers, `workers` for the caller's thread.
    using RunFn = void (*)(void* context, size_t index, uint32_t slot);

    // `jobs`: how many indexes there are; starts `workers` threads (fewer
    // when the system gives fewer: Workers() says how many run).
    EntryWorkers(size_t jobs, uint32_t workers, RunFn run, void* context);
    ~EntryWorkers();
    EntryWorkers(const EntryWorkers&) = delete;
    EntryWorkers& operator=(const EntryWorkers&) = delete;

    uint32_t Workers() const { return static_cast<uint32_t>(threads_.size()); }
    // Queues job `index`; indexes are queued in increasing order.
    void Add(size_t index);
    // The caller's turn at job `index`.  False: it was never started and is
    // the caller's now.  True: it has run (the caller ran queued jobs
    // meanwhile).
    bool Finish(size_t index);
    // No queued job starts any more; returns once no job runs.
    void Stop();

private:
    enum class JobState : uint8_t { None, Queued, Running, Done, Caller };
    void Work(uint32_t slot);

    std::vector<JobState> states_;
    std::deque<size_t> queue_;
    RunFn run_;
    void* context_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vardex
