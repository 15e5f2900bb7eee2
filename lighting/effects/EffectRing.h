#pragma once
// EffectRing: the slot bookkeeping the fast particles and the fast sparks share. Records live in a
// ring of `capacity` slots: the live ones run from the read index up to (not including) the write
// index, so at most capacity - 1 are live, and a full ring drops the oldest. Each slot owns
// `verticesPerSlot` vertices of one vertex buffer, written once through a no-overwrite lock that is
// split in two parts at the ring's end. Expiry is tested only at the read end; drawing covers the span
// from the first to the last visible record. Main thread only.

#include "core/EngineString.h"
#include "render/VertexBuffer.h"

#include <cstdint>
#include <memory>

class VideoDevice;

class EffectRing {
public:
    void Init(std::uint32_t slotCount, std::uint32_t slotVertices);
    // The ring's buffers, both named `name`: a dynamic vertex buffer of `stride`-byte vertices for every
    // slot and a static index buffer of `slotIndices` indices a slot (left for the caller to fill).
    void CreateBuffers(VideoDevice& device, std::uint32_t stride, std::uint32_t slotIndices,
                       const WString& name, std::unique_ptr<VertexBuffer>& vertices,
                       std::unique_ptr<IndexBuffer>& indices) const;

    // Opens a lock for n slots from the write index (an open lock is closed first). n above capacity - 1
    // locks capacity - 1 slots. The first part covers min(n, capacity - write index) slots; when the lock
    // wraps, the second part covers the rest from slot 0. A buffer that cannot be locked leaves no lock.
    void Lock(VertexBuffer* buffer, std::uint32_t n);
    void Unlock(VertexBuffer* buffer);
    bool IsLockOpen() const { return part[0] != nullptr || part[1] != nullptr; }

    // The vertex memory of the next free slot of the open lock, used up at once. With no lock open a
    // one-slot lock is opened and `ownLock` set (the caller closes it with Unlock). With an open lock
    // whose slots are used up, "Error" is logged and null returned. Null as well when the buffer cannot
    // be locked.
    std::uint8_t* TakeSlot(VertexBuffer* buffer, bool& ownLock);
    // Write index on by one; the read index moves on when it is met, dropping the oldest record.
    void Advance();

    // Moves the read index on while the record there has expired.
    template <class Expired>
    void Retire(Expired expired) {
        while (readIndex != writeIndex && expired(readIndex)) {
            readIndex = (readIndex + 1) % capacity;
        }
    }

    // The span to draw: from the first visible record (forward from the read index) to just after the
    // last visible one (backward from the write index). False when no live record is visible.
    template <class Visible>
    bool VisibleSpan(Visible visible, std::uint32_t& outFirst, std::uint32_t& outEnd) const {
        std::uint32_t first = readIndex;
        while (first != writeIndex && !visible(first)) {
            first = (first + 1) % capacity;
        }
        if (first == writeIndex) {
            return false;
        }
        std::uint32_t end = writeIndex;
        for (;;) {
            const std::uint32_t slot = end == 0 ? capacity - 1 : end - 1;
            if (slot == first || visible(slot)) {
                break;
            }
            end = slot;
        }
        outFirst = first;
        outEnd = end;
        return true;
    }

    // Draws slots [first, end) as indexed triangle lists, in two calls when the span wraps; the device's
    // stream, indices, format and shader must be set.
    void DrawSpan(VideoDevice& device, std::uint32_t first, std::uint32_t end,
                  std::uint32_t slotIndices) const;

    std::uint32_t LiveCount() const {
        return capacity == 0 ? 0 : (writeIndex + capacity - readIndex) % capacity;
    }

    std::uint32_t capacity = 0;
    std::uint32_t verticesPerSlot = 0;
    std::uint32_t readIndex = 0;
    std::uint32_t writeIndex = 0;
    // The lock: where the next slot's vertices go in each part, and how many slots each has left.
    std::uint8_t* part[2] = {nullptr, nullptr};
    std::uint32_t remaining[2] = {0, 0};
};
