/*
 * Recycles temporary GPU buffers through three process-wide lists of records, each pairing a
 * buffer with the properties it was created with and a free flag. An Acquire function takes the
 * first free record that matches in all those properties, or creates a buffer and records it as in
 * use. ReleasePooledBuffer just sets the flag again, so the buffer can serve a later request.
 * Deletion happens in VideoDevice::ReleaseBufferPools, for idle buffers or for the whole lot.
 */
#include "render/BufferPools.h"

#include "core/Logger.h"
#include "render/VideoDevice.h"

namespace {

// Walks from the back so that an erase moves only records already visited: with records 1 and 3 of
// four free, 3 goes first and 1 keeps its index. The member pointer lets one template serve both
// the texture and the surface fields.
template <typename Record>
void ReleaseIdle(std::vector<Record>& pool, VideoResource* Record::*buffer) {
    for (std::size_t i = pool.size(); i-- > 0;) {
        if (pool[i].free != 0) {
            delete (pool[i].*buffer);
            pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// Deletes buffers still in use as well, so pointers that callers kept from an Acquire call must
// not be used afterwards. A record with a null buffer is harmless here, since deleting null does
// nothing.
template <typename Record>
void ReleaseEvery(std::vector<Record>& pool, VideoResource* Record::*buffer) {
    for (Record& record : pool) {
        delete (record.*buffer);
    }
    pool.clear();
}

// A resource that no record holds is passed over without a message.
template <typename Record>
void MarkFree(std::vector<Record>& pool, VideoResource* Record::*buffer, const VideoResource* resource) {
    for (Record& record : pool) {
        if (record.*buffer == resource) {
            record.free = 1;
            return;
        }
    }
}

} // namespace

// Built on first use. A push_back may move the records, so keep the buffer pointer and not a
// reference to its record.
std::vector<TexturePoolRecord>& TexturePool() {
    static std::vector<TexturePoolRecord> pool;
    return pool;
}

std::vector<RenderTargetPoolRecord>& RenderTargetPool() {
    static std::vector<RenderTargetPoolRecord> pool;
    return pool;
}

std::vector<DepthStencilPoolRecord>& DepthStencilPool() {
    static std::vector<DepthStencilPoolRecord> pool;
    return pool;
}

VideoResource* AcquireTextureBuffer(VideoDevice* device, const TextureDesc& description) {
    for (TexturePoolRecord& record : TexturePool()) {
        if (record.free != 0 && record.description == description) {
            record.free = 0;
            return record.texture;
        }
    }
    LogPrintf("Creating new texbuffer(%d, %d)", description.width, description.height);
    TexturePoolRecord record;
    record.description = description;
    record.texture = device->CreateTexture(description);
    // Records start out free; without this the next identical request would hand the same buffer
    // to a second caller.
    record.free = 0;
    TexturePool().push_back(record);
    return record.texture;
}

VideoResource* AcquireRenderTargetBuffer(VideoDevice* device, const TextureDesc& description,
                                         std::uint32_t multisampleType, std::uint32_t multisampleQuality) {
    for (RenderTargetPoolRecord& record : RenderTargetPool()) {
        // The multisample pair is part of the match: a surface made with type 4 does not serve a
        // request for type 0, even with equal descriptions.
        if (record.free != 0 && record.description == description &&
            record.multisampleType == multisampleType && record.multisampleQuality == multisampleQuality) {
            record.free = 0;
            return record.surface;
        }
    }
    LogPrintf("Creating new rtbuffer");
    RenderTargetPoolRecord record;
    record.description = description;
    record.multisampleType = multisampleType;
    record.multisampleQuality = multisampleQuality;
    record.surface = device->CreateRenderTargetSurface(description, multisampleType, multisampleQuality);
    record.free = 0;
    RenderTargetPool().push_back(record);
    return record.surface;
}

VideoResource* AcquireDepthStencilBuffer(VideoDevice* device, const IntPair& size, PixelFormat format,
                                         bool discard, std::uint32_t multisampleType,
                                         std::uint32_t multisampleQuality) {
    // Converted once to the types the record stores, so that the comparison below and the new
    // record use the same values.
    const auto width = static_cast<std::uint32_t>(size[0]);
    const auto height = static_cast<std::uint32_t>(size[1]);
    const std::uint8_t discardByte = discard ? 1 : 0;
    for (DepthStencilPoolRecord& record : DepthStencilPool()) {
        if (record.free != 0 && record.width == width && record.height == height && record.format == format &&
            record.discard == discardByte && record.multisampleType == multisampleType &&
            record.multisampleQuality == multisampleQuality) {
            record.free = 0;
            return record.surface;
        }
    }
    LogPrintf("Creating new dsbuffer");
    DepthStencilPoolRecord record;
    record.width = width;
    record.height = height;
    record.format = format;
    record.discard = discardByte;
    record.multisampleType = multisampleType;
    record.multisampleQuality = multisampleQuality;
    record.surface =
        device->CreateDepthStencil(size, format, discard, nullptr, multisampleType, multisampleQuality);
    record.free = 0;
    DepthStencilPool().push_back(record);
    return record.surface;
}

void ReleasePooledBuffer(VideoResource* resource) {
    // The switch below reads the resource's kind, so null has to leave first. The record of a
    // refused creation therefore stays in use, and the next identical request tries the device
    // again instead of being given null.
    if (resource == nullptr) {
        return;
    }
    // The kind must still be the one the buffer had when acquired: searching another pool would
    // find no match and leave the record in use.
    switch (resource->kind) {
        case RESOURCE_RENDER_TARGET:
            MarkFree(RenderTargetPool(), &RenderTargetPoolRecord::surface, resource);
            break;
        case RESOURCE_DEPTH_STENCIL:
            MarkFree(DepthStencilPool(), &DepthStencilPoolRecord::surface, resource);
            break;
        default:
            MarkFree(TexturePool(), &TexturePoolRecord::texture, resource);
            break;
    }
}

// The pools belong to no single device, so a call on one device also deletes buffers that another
// one created.
void VideoDevice::ReleaseBufferPools(bool all) {
    if (all) {
        ReleaseEvery(TexturePool(), &TexturePoolRecord::texture);
        ReleaseEvery(DepthStencilPool(), &DepthStencilPoolRecord::surface);
        ReleaseEvery(RenderTargetPool(), &RenderTargetPoolRecord::surface);
    } else {
        ReleaseIdle(TexturePool(), &TexturePoolRecord::texture);
        ReleaseIdle(DepthStencilPool(), &DepthStencilPoolRecord::surface);
        ReleaseIdle(RenderTargetPool(), &RenderTargetPoolRecord::surface);
    }
}
