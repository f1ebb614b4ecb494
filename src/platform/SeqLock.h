// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One writer publishes a small trivially copyable value; any number of readers
// take consistent copies of it. The writer never waits (it is the audio
// thread); a reader that overlaps a write simply copies again. The value is
// kept as atomic words, written with release and read with acquire: a reader
// that sees any word of a newer write then also sees that write's odd
// sequence number, so the copy is retried. No fences are needed, which keeps
// the ordering visible to a thread sanitizer (it does not model fences); on
// x86 these are the same plain moves as relaxed accesses.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
class SeqLock {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

public:
    SeqLock() { store(T{}); }

    // Writer side: one thread at a time.
    void store(const T& value)
    {
        uint64_t buffer[kWords] = {};
        std::memcpy(buffer, &value, sizeof(T));
        const uint32_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kWords; ++i)
            words[i].store(buffer[i], std::memory_order_release);
        sequence.store(s + 2, std::memory_order_release);
    }

    T load() const
    {
        uint64_t buffer[kWords];
        for (;;) {
            const uint32_t before = sequence.load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            for (std::size_t i = 0; i < kWords; ++i)
                buffer[i] = words[i].load(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == before)
                break;
        }
        T value;
        std::memcpy(&value, buffer, sizeof(T));
        return value;
    }

private:
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint64_t> words[kWords];
};
