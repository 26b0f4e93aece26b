// The hand-over of layout sets to the audio thread: a reader always sees one complete set, never
// a mixture or a freed one, later publications win, and replaced sets are freed on the writers'
// side once the reader has let go of them.
#include "OV_LayoutExchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Set number k: k % 33 inputs, every entry of every vector derived from k.
std::unique_ptr<const OV::LayoutSet> makeSet(std::int32_t k)
{
    auto set = std::make_unique<OV::LayoutSet>();
    const auto n = static_cast<std::size_t>(k % 33);
    set->routing.assign(n, k);
    set->states.assign(n, k + 1);
    set->gains.assign(n, static_cast<float>(k) * 0.5f);
    set->highCutFrequency.assign(n, static_cast<float>(k) + 0.25f);
    return set;
}

// The number of the set, or -1 when the set is not one makeSet made (a mixture, or freed memory).
std::int32_t identify(const OV::LayoutSet& set)
{
    const std::size_t n = set.routing.size();
    if (set.states.size() != n || set.gains.size() != n || set.highCutFrequency.size() != n)
        return -1;
    if (n == 0)
        return 0; // the initial empty set, or any multiple of 33
    const std::int32_t k = set.routing[0];
    if (static_cast<std::size_t>(k % 33) != n)
        return -1;
    for (std::size_t i = 0; i < n; ++i)
        if (set.routing[i] != k || set.states[i] != k + 1 || set.gains[i] != static_cast<float>(k) * 0.5f
            || set.highCutFrequency[i] != static_cast<float>(k) + 0.25f)
            return -1;
    return k;
}

TEST(LayoutExchangeThreads, ReaderSeesWholeSetsInPublicationOrderWhileAWriterPublishes)
{
    OV::LayoutExchange<OV::LayoutSet> exchange;
    constexpr std::int32_t kSets = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    std::atomic<int> backwards{0};
    std::atomic<long> reads{0};

    std::thread audio([&] {
        std::int32_t last = 0;
        while (!done.load()) {
            const OV::LayoutSet& set = exchange.acquire();
            // Read it twice, as a block does over its length: still the same set.
            const std::int32_t first = identify(set);
            std::this_thread::yield();
            const std::int32_t again = identify(set);
            if (first < 0 || again != first)
                broken.fetch_add(1);
            else if (first != 0 && first < last)
                backwards.fetch_add(1);
            if (first > 0)
                last = first;
            reads.fetch_add(1);
            exchange.release();
        }
    });

    // On a loaded machine the writer could otherwise publish everything before the reader runs.
    while (reads.load() == 0)
        std::this_thread::yield();
    for (std::int32_t k = 1; k <= kSets; ++k)
        exchange.publish(makeSet(k));
    done.store(true);
    audio.join();

    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(identify(exchange.acquire()), kSets);
    exchange.release();
    EXPECT_EQ(exchange.collectRetired(), 0u) << "nothing is held, so every replaced set can go";
}

TEST(LayoutExchangeThreads, AHeldSetSurvivesPublicationsUntilTheReaderLetsGo)
{
    OV::LayoutExchange<OV::LayoutSet> exchange;
    exchange.publish(makeSet(7));
    std::atomic<bool> holding{false};
    std::atomic<bool> publishedMore{false};
    std::atomic<std::int32_t> seenWhileHeld{-2};

    std::thread audio([&] {
        const OV::LayoutSet& held = exchange.acquire();
        holding.store(true);
        while (!publishedMore.load())
            std::this_thread::yield();
        seenWhileHeld.store(identify(held));
        exchange.release();
    });

    while (!holding.load())
        std::this_thread::yield();
    for (std::int32_t k = 8; k < 99; ++k)
        exchange.publish(makeSet(k));
    EXPECT_EQ(exchange.retiredCount(), 1u) << "only the held set waits; the others went at once";
    publishedMore.store(true);
    audio.join();

    EXPECT_EQ(seenWhileHeld.load(), 7);
    EXPECT_EQ(exchange.collectRetired(), 0u);
    EXPECT_EQ(identify(exchange.copyCurrent()), 98);
}

TEST(LayoutExchangeThreads, ConcurrentWritersEachPublishWholeSetsAndTheLastOneStays)
{
    OV::LayoutExchange<OV::LayoutSet> exchange;
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};

    std::thread audio([&] {
        while (!done.load()) {
            if (identify(exchange.acquire()) < 0)
                broken.fetch_add(1);
            exchange.release();
        }
    });
    // Writer w publishes the numbers congruent to w modulo 2.
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&exchange, w] {
            for (std::int32_t k = 1 + w; k <= 4000; k += 2)
                exchange.publish(makeSet(k));
        });
    for (auto& writer : writers)
        writer.join();
    done.store(true);
    audio.join();

    EXPECT_EQ(broken.load(), 0);
    const std::int32_t final = identify(exchange.copyCurrent());
    EXPECT_TRUE(final == 3999 || final == 4000) << final;
    EXPECT_EQ(exchange.collectRetired(), 0u);
}

TEST(LayoutExchangeThreads, NullPublicationKeepsTheCurrentSet)
{
    OV::LayoutExchange<OV::LayoutSet> exchange;
    exchange.publish(makeSet(5));
    exchange.publish(nullptr);
    EXPECT_EQ(identify(exchange.acquire()), 5);
    exchange.release();
}
} // namespace
