#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

// Hands short lines to many sockets' kernels at once, spread over the machine's cores. A line to
// one TCP peer costs a few microseconds of kernel work, most of it the same on every core, so a
// fan-out to ten thousand listeners is bound by that work, not by ours: more cores finish it
// sooner. Every call is synchronous: the caller's thread takes a share and waits for the others,
// so nothing else touches the sockets meanwhile and the caller's event loop sees a plain
// function call. Only non-blocking sends are made; what a kernel does not take is left to the
// caller, who queues it (an item's `sent` says how far it got).
class ParallelSender {
public:
    struct Item {
        int fd = -1;
        const char* data = nullptr;
        qsizetype size = 0;
        qsizetype sent = 0; // set by send(): bytes the kernel took, 0 on any error
    };

    // threads: how many threads send at once, the caller's included; 0 takes the number of cores
    // (at most 8: past that the kernel's own locks, not the cores, decide).
    explicit ParallelSender(int threads = 0);
    ~ParallelSender();
    ParallelSender(const ParallelSender&) = delete;
    ParallelSender& operator=(const ParallelSender&) = delete;

    void send(std::span<Item> items);
    int threads() const { return int(m_workers.size()) + 1; }

    // Below this many items the other threads are not woken: waking them costs more than the
    // sends they would take over.
    static constexpr std::size_t kSpreadFrom = 256;

private:
    void work();
    void sendShare();

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    quint64 m_round = 0; // guarded by m_mutex: a new round of items to send
    int m_busy = 0;      // guarded by m_mutex: workers still sending this round
    bool m_stopping = false;
    std::span<Item> m_items;
    std::atomic<std::size_t> m_next{0};
};
