// Work cut into batches, done on worker threads and handed back in the
// order it was handed in. The batches live in a fixed ring of slots that
// are filled, worked on and taken back again, so memory stays bounded
// however far the workers run ahead, and a slot's buffers keep their
// capacity from one batch to the next.
//
// One thread (the owner) fills, submits, takes and releases; the work runs
// on the workers only.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qk::logtools {

template <typename Batch>
class OrderedBatches {
 public:
  // work(batch, worker) runs on worker number worker (0 .. workers-1), so
  // it can keep state of its own per worker.
  using Work = std::function<void(Batch& batch, unsigned worker)>;

  OrderedBatches(unsigned workers, std::size_t depth, Work work)
      : m_work(std::move(work)), m_slots(depth < 1 ? 1 : depth) {
    m_threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) m_threads.emplace_back([this, i] { RunWorker(i); });
  }

  // Waits for the batches under way; call it with none submitted and not
  // yet taken, as a batch usually points into its owner's data.
  ~OrderedBatches() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_workReady.notify_all();
    for (auto& t : m_threads) t.join();
  }
  OrderedBatches(const OrderedBatches&) = delete;
  OrderedBatches& operator=(const OrderedBatches&) = delete;

  unsigned Workers() const { return static_cast<unsigned>(m_threads.size()); }
  // Every slot holds a batch submitted and not yet released.
  bool Full() const { return m_submitted - m_released == m_slots.size(); }
  bool Empty() const { return m_submitted == m_released; }

  // The slot to fill next, with what its last batch left in it; not Full().
  Batch& NextFree() { return m_slots[m_submitted % m_slots.size()].batch; }
  // Hands the filled slot to the workers; with none, works on it here.
  void Submit() {
    if (m_threads.empty()) {
      Slot& slot = m_slots[m_submitted++ % m_slots.size()];
      m_work(slot.batch, 0);
      slot.done = true;
      return;
    }
    {
      std::lock_guard lock(m_mutex);
      m_slots[m_submitted % m_slots.size()].done = false;
      ++m_submitted;
    }
    m_workReady.notify_one();
  }
  // The oldest batch not yet released, once its work is done; not Empty().
  Batch& TakeOldest() {
    Slot& slot = m_slots[m_released % m_slots.size()];
    std::unique_lock lock(m_mutex);
    m_workDone.wait(lock, [&] { return slot.done; });
    return slot.batch;
  }
  // Frees the oldest slot for a new batch.
  void ReleaseOldest() { ++m_released; }
  // Takes and releases every batch still out, their results unused.
  void Drain() {
    while (!Empty()) {
      TakeOldest();
      ReleaseOldest();
    }
  }

 private:
  struct Slot {
    Batch batch{};
    bool done = false;
  };

  void RunWorker(unsigned worker) {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_workReady.wait(lock, [&] { return m_stopping || m_dispatched < m_submitted; });
      if (m_dispatched == m_submitted) return;  // stopping with nothing left
      Slot& slot = m_slots[m_dispatched++ % m_slots.size()];
      lock.unlock();
      m_work(slot.batch, worker);
      lock.lock();
      slot.done = true;
      m_workDone.notify_all();
    }
  }

  const Work m_work;
  std::vector<Slot> m_slots;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_workReady;
  std::condition_variable m_workDone;
  bool m_stopping = false;
  // Batch numbers, counted from the start: submitted, given to a worker,
  // released. The owner alone changes m_submitted and m_released.
  std::uint64_t m_submitted = 0;
  std::uint64_t m_dispatched = 0;
  std::uint64_t m_released = 0;
};

}  // namespace qk::logtools
