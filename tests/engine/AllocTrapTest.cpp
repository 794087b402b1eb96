// The allocation trap that every real-time test relies on: it must see each
// way the heap is reached, but only on the thread that armed it.
#include "support/AllocTrap.h"
#include "support/BoundedWait.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <thread>
#include <vector>

namespace
{
// Keeps the compiler from dropping an allocation whose memory is never used.
void keep (const void* p) { asm volatile(""
                                         :
                                         : "r"(p)
                                         : "memory"); }

struct Way
{
    const char* name;
    std::function<void()> allocateAndFree;
};

const std::vector<Way>& waysToTheHeap()
{
    static const std::vector<Way> ways {
        { "malloc", []
          { void* p = std::malloc (100); keep (p); std::free (p); } },
        { "calloc", []
          { void* p = std::calloc (10, 10); keep (p); std::free (p); } },
        { "realloc", []
          { void* p = std::realloc (nullptr, 10); keep (p); p = std::realloc (p, 100000); keep (p); std::free (p); } },
        { "aligned_alloc", []
          { void* p = std::aligned_alloc (64, 128); keep (p); std::free (p); } },
        { "posix_memalign", []
          { void* p = nullptr; if (posix_memalign (&p, 64, 128) == 0) keep (p); std::free (p); } },
        { "memalign", []
          { void* p = memalign (64, 128); keep (p); std::free (p); } },
        { "operator new", []
          { auto* p = new int (3); keep (p); delete p; } },
        { "std::vector", []
          { std::vector<float> v (1000); keep (v.data()); } },
        { "juce::HeapBlock", []
          { juce::HeapBlock<float> b (1000); keep (b.get()); } },
        { "juce::HeapBlock realloc", []
          { juce::HeapBlock<float> b; b.realloc (1000); keep (b.get()); } },
        { "juce::AudioBuffer", []
          { juce::AudioBuffer<float> b (2, 512); keep (b.getReadPointer (0)); } },
        { "juce::AudioBuffer::setSize", []
          { juce::AudioBuffer<float> b; b.setSize (2, 512); keep (b.getReadPointer (0)); } },
        { "juce::Array", []
          { juce::Array<int> a; a.add (1); keep (a.getRawDataPointer()); } },
        { "juce::String", []
          { juce::String s = juce::String ("a longer text than any small buffer") + juce::String (42); keep (s.toRawUTF8()); } },
    };
    return ways;
}
} // namespace

// Every way to the heap counts at least one allocation and one free on the
// thread that armed the trap.
TEST (AllocTrap, SeesEveryWayToTheHeapOnTheArmedThread)
{
    for (const auto& way : waysToTheHeap())
    {
        std::uint64_t allocations = 0, frees = 0;
        {
            testing_support::ScopedAllocTrap trap;
            way.allocateAndFree();
            allocations = trap.allocations();
            frees = trap.frees();
        }
        EXPECT_GE (allocations, 1u) << way.name;
        EXPECT_GE (frees, 1u) << way.name;
    }
}

// The same work on another thread leaves the armed thread's counts at zero,
// and a thread that arms the trap for itself sees its own.
TEST (AllocTrap, CountsOnlyTheArmedThread)
{
    std::atomic<int> stage { 0 };
    std::atomic<std::uint64_t> otherCounted { 0 };
    std::thread other ([&]
                       {
        if (! testing_support::waitUntil ([&]
                                          { return stage.load() >= 1; }))
            return;
        for (const auto& way : waysToTheHeap())
            way.allocateAndFree();
        {
            testing_support::ScopedAllocTrap trap;
            for (const auto& way : waysToTheHeap())
                way.allocateAndFree();
            otherCounted = trap.allocations();
        }
        stage = 2; });

    std::uint64_t allocations = 0, frees = 0;
    bool finished = false;
    {
        testing_support::ScopedAllocTrap trap;
        stage = 1;
        finished = testing_support::waitUntil ([&]
                                               { return stage.load() >= 2; });
        allocations = trap.allocations();
        frees = trap.frees();
    }
    other.join();
    ASSERT_TRUE (finished) << "the other thread never finished its allocations";
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
    EXPECT_GE (otherCounted.load(), waysToTheHeap().size());
}
