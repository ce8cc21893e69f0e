#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
using qvp::Processor;
using namespace std::chrono_literals;

// Ends the process when the test has not finished in time: a deadlock would
// otherwise hold the run until the test runner's own timeout.
class Watchdog
{
  public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, limit, [this] { return finished; }))
              {
                  std::fprintf(stderr, "watchdog: no progress after %lld s, deadlocked\n",
                               static_cast<long long>(limit.count()));
                  std::_Exit(EXIT_FAILURE);
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_one();
        thread.join();
    }

  private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

// Hosts restore state from their own threads while the user edits in the
// editor: the restore sets parameters (taking their listener locks) and the
// editor's gestures take the history lock from inside those listener locks.
TEST(Concurrency, HostRestoresWhileTheUserEdits)
{
    Processor p;
    p.presetManager.load(2);
    juce::MemoryBlock state;
    p.getStateInformation(state);

    const Watchdog watchdog{60s};
    std::atomic<bool> stop{false};
    std::atomic<int> restores{0};
    std::thread host([&] {
        while (!stop.load())
        {
            p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            juce::MemoryBlock saved;
            p.getStateInformation(saved);
            ++restores;
        }
    });

    const char* ids[] = {"a_cutoff", "b_on", "s_level", "a_reso"};
    int edits = 0;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end || restores.load() < 20)
    {
        auto* parameter = p.apvts.getParameter(ids[edits % 4]);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(static_cast<float>(edits % 7) / 7.0f);
        parameter->endChangeGesture();
        switch (edits % 5)
        {
            case 0: p.undo(); break;
            case 1: p.redo(); break;
            case 2: p.switchAB(1 - p.abSlot.load()); break;
            case 3: p.copyToOtherSlot(); break;
            default: break;
        }
        ++edits;
    }
    stop = true;
    host.join();

    EXPECT_GE(restores.load(), 20);
    EXPECT_GE(edits, 100);
}

} // namespace
