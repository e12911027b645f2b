/*
 * Sends a batch of items from the caller's thread and the worker threads together. send()
 * publishes the span and bumps a round counter under the mutex. Every thread then claims runs of
 * 64 indices from an atomic counter, and the caller waits until each worker has decremented the
 * busy count. Workers sleep between rounds and exit once the destructor sets stopping.
 */
#include "ParallelSender.h"

#include <sys/socket.h>

#include <algorithm>

namespace {
// Items are taken in runs: fewer atomic operations, and neighbouring items stay on one core.
constexpr std::size_t kRun = 64;

qsizetype sendNow(const ParallelSender::Item& item)
{
    const auto n = ::send(item.fd, item.data, std::size_t(item.size), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Would-block, a closed peer and any other error all count as 0 bytes sent, so the caller
    // cannot tell them apart.
    return n > 0 ? qsizetype(n) : 0;
}
} // namespace

ParallelSender::ParallelSender(int threads)
{
    if (threads <= 0)
        threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { work(); });
}

ParallelSender::~ParallelSender()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_workers)
        t.join();
}

void ParallelSender::send(std::span<Item> items)
{
    if (items.size() < kSpreadFrom || m_workers.empty()) {
        for (Item& item : items)
            item.sent = sendNow(item);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_items = items;
        m_next.store(0, std::memory_order_relaxed);
        // Set before the wake-up, and decremented once per worker per round, so the caller's wait
        // ends only after every worker has finished its share.
        m_busy = int(m_workers.size());
        ++m_round;
    }
    m_wake.notify_all();
    sendShare();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_items = {};
}

void ParallelSender::sendShare()
{
    for (;;) {
        // Relaxed order is enough here: each index is handed out once, and the mutex taken
        // afterwards publishes the results.
        const std::size_t begin = m_next.fetch_add(kRun, std::memory_order_relaxed);
        if (begin >= m_items.size())
            return;
        const std::size_t end = std::min(m_items.size(), begin + kRun);
        for (std::size_t i = begin; i < end; ++i)
            m_items[i].sent = sendNow(m_items[i]);
    }
}

void ParallelSender::work()
{
    quint64 seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || m_round != seen; });
            if (m_stopping)
                return;
            seen = m_round;
        }
        sendShare();
        std::lock_guard lock(m_mutex);
        if (--m_busy == 0)
            m_done.notify_one();
    }
}
