// Worker threads for an extraction pass (see workers.h).
#include "extract/workers.h"

#include <algorithm>
#include <cassert>
#include <exception>

namespace vardex {

EntryWorkers::EntryWorkers(size_t jobs, uint32_t workers, RunFn run, void* context)
    : states_(jobs, JobState::None), run_(run), context_(context) {
    // Only the worker count is clamped here; Workers() reports the threads that really started,
    // since a thread that fails to start ends the loop with threads_ holding just those before it.
    workers = std::min(workers, kMaxExtractThreads);
    // A thread the system will not start means fewer workers: the caller's
    // thread does what is left.
#ifdef __cpp_exceptions
    try {
#endif
        threads_.reserve(workers);
        for (uint32_t slot = 0; slot < workers; ++slot) threads_.emplace_back(&EntryWorkers::Work, this, slot);
#ifdef __cpp_exceptions
    } catch (const std::exception&) {
    }
#endif
}

EntryWorkers::~EntryWorkers() {
    // Stop must come first: it sets stopping_ and wakes every worker waiting in Work, which
    // otherwise would never return, and join would hang.
    Stop();
    for (std::thread& t : threads_) t.join();
}

void EntryWorkers::Add(size_t index) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        assert(index < states_.size() && states_[index] == JobState::None);
        // After Stop the job stays None, so the caller's Finish returns false and the caller runs
        // it itself.
        if (stopping_) return;
        states_[index] = JobState::Queued;
        queue_.push_back(index);
    }
    changed_.notify_one();
}

bool EntryWorkers::Finish(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    assert(index < states_.size());
    // None (never queued, or cleared by Stop) and Queued both become Caller and return false, so
    // no worker will start the job.
    if (states_[index] != JobState::Running && states_[index] != JobState::Done) {
        // Queued jobs are in index order and the caller comes to them in
        // that order: this one is at the front.
        if (states_[index] == JobState::Queued) queue_.erase(std::find(queue_.begin(), queue_.end(), index));
        states_[index] = JobState::Caller;
        return false;
    }
    while (states_[index] != JobState::Done) {
        if (queue_.empty() || stopping_) {
            changed_.wait(lock);
            continue;
        }
        // While it waits, the caller lends its thread to the next queued job, reporting slot
        // Workers(), one past the last worker slot.
        const size_t other = queue_.front();
        queue_.pop_front();
        states_[other] = JobState::Running;
        ++running_;
        // The lock is released around run_ so workers can keep taking and finishing jobs
        // meanwhile.
        lock.unlock();
        run_(context_, other, Workers());
        lock.lock();
        states_[other] = JobState::Done;
        --running_;
        changed_.notify_all();
    }
    return true;
}

void EntryWorkers::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    // Jobs cleared here go back to None, so a later Finish returns false and hands them to the
    // caller.
    for (const size_t index : queue_) states_[index] = JobState::None;
    queue_.clear();
    changed_.notify_all();
    // running_ counts jobs the caller runs inside Finish as well as those on workers.
    changed_.wait(lock, [this] { return running_ == 0; });
}

void EntryWorkers::Work(uint32_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // stopping_ is checked before the queue, so a worker starts no job once Stop has begun.
        if (stopping_) return;
        const size_t index = queue_.front();
        queue_.pop_front();
        states_[index] = JobState::Running;
        ++running_;
        lock.unlock();
        run_(context_, index, slot);
        lock.lock();
        states_[index] = JobState::Done;
        --running_;
        changed_.notify_all();
    }
}

}  // namespace vardex
