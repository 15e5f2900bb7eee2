/*
 * Hands out vertex memory slot by slot from one buffer used as a ring, and draws the live slots.
 * Init comes first, since the buffers are sized from its numbers. For each new record a caller
 * takes a slot, fills it and then calls Advance. Taking moves only the lock's pointers and Advance
 * only the indices, so the two must stay in step or a record and its vertices end up in different
 * slots.
 */
#include "lighting/effects/EffectRing.h"

#include "core/Logger.h"
#include "render/VideoDevice.h"

#include <algorithm>

void EffectRing::Init(std::uint32_t slotCount, std::uint32_t slotVertices) {
    // At least one slot keeps the modulo operations from dividing by zero.
    capacity = std::max(slotCount, 1u);
    verticesPerSlot = slotVertices;
    readIndex = 0;
    writeIndex = 0;
    part[0] = part[1] = nullptr;
    remaining[0] = remaining[1] = 0;
}

void EffectRing::CreateBuffers(VideoDevice& device, std::uint32_t stride, std::uint32_t slotIndices,
                               const WString& name, std::unique_ptr<VertexBuffer>& vertices,
                               std::unique_ptr<IndexBuffer>& indices) const {
    vertices.reset(device.CreateVertexBuffer(stride, capacity * verticesPerSlot, true, true));
    indices.reset(device.CreateIndexBuffer(capacity * slotIndices, capacity * verticesPerSlot, false, true));
    if (vertices != nullptr) {
        vertices->name = name;
    }
    if (indices != nullptr) {
        indices->name = name;
    }
}

void EffectRing::Lock(VertexBuffer* buffer, std::uint32_t n) {
    Unlock(buffer);
    n = std::min(n, capacity - 1);
    if (buffer == nullptr || n == 0) {
        return;
    }
    // With 8 slots, a write index of 6 and n of 5, the first part gets slots 6 and 7 and the
    // second gets slots 0 to 2.
    const std::uint32_t first = std::min(n, capacity - writeIndex);
    const std::uint32_t stride = buffer->stride;
    if (n == first) {
        auto* bits = static_cast<std::uint8_t*>(
            buffer->Lock({writeIndex * verticesPerSlot, first * verticesPerSlot}, LOCK_NO_OVERWRITE));
        if (bits != nullptr) {
            part[0] = bits;
            remaining[0] = first;
        }
        return;
    }
    // A buffer holds one lock at a time: a wrapping lock spans the buffer, writing only its two parts.
    auto* bits = static_cast<std::uint8_t*>(buffer->Lock({0, capacity * verticesPerSlot}, LOCK_NO_OVERWRITE));
    if (bits == nullptr) {
        return;
    }
    part[0] = bits + static_cast<std::size_t>(writeIndex) * verticesPerSlot * stride;
    remaining[0] = first;
    part[1] = bits;
    remaining[1] = n - first;
}

void EffectRing::Unlock(VertexBuffer* buffer) {
    if (IsLockOpen() && buffer != nullptr && buffer->IsLocked()) {
        buffer->Unlock();
    }
    part[0] = part[1] = nullptr;
    remaining[0] = remaining[1] = 0;
}

std::uint8_t* EffectRing::TakeSlot(VertexBuffer* buffer, bool& ownLock) {
    ownLock = false;
    if (!IsLockOpen()) {
        Lock(buffer, 1);
        if (!IsLockOpen()) {
            return nullptr;
        }
        ownLock = true;
    }
    // The first part is used up before the second, which keeps slots in the order Advance walks
    // them.
    for (int i = 0; i < 2; ++i) {
        if (part[i] != nullptr && remaining[i] > 0) {
            std::uint8_t* slot = part[i];
            part[i] += static_cast<std::size_t>(verticesPerSlot) * buffer->stride;
            --remaining[i];
            return slot;
        }
    }
    LogPrintf("Error");
    return nullptr;
}

void EffectRing::Advance() {
    writeIndex = (writeIndex + 1) % capacity;
    // Equal indices mean an empty ring, so a full one gives up its oldest record: with 4 slots,
    // read 0 and write 3, write becomes 0 and read 1.
    if (writeIndex == readIndex) {
        readIndex = (readIndex + 1) % capacity;
    }
}

void EffectRing::DrawSpan(VideoDevice& device, std::uint32_t first, std::uint32_t end,
                          std::uint32_t slotIndices) const {
    auto draw = [&](std::uint32_t from, std::uint32_t to) {
        if (to <= from) {
            return;
        }
        const std::uint32_t count = to - from;
        device.DrawIndexed(
            {static_cast<std::int32_t>(from * slotIndices), static_cast<std::int32_t>(count * slotIndices)},
            {static_cast<std::int32_t>(from * verticesPerSlot),
             static_cast<std::int32_t>(count * verticesPerSlot)},
            PRIMITIVE_TRIANGLE_LIST);
    };
    if (end > first) {
        draw(first, end);
        return;
    }
    // An end of 0 also comes here: the first call draws up to the ring's end and the second is
    // empty and skipped.
    draw(first, capacity);
    draw(0, end);
}
