#pragma once
// The process-wide pools of temporary textures, render-target surfaces and depth-stencil surfaces
// shared by every device: a caller acquires a buffer by its exact description, gets a free pooled one
// when an identical one exists and a new one when none does, and hands it back when done. Idle buffers
// go only through VideoDevice::ReleaseBufferPools. Main thread only.

#include "render/VideoResource.h"

#include <cstdint>
#include <vector>

class VideoDevice;

struct TexturePoolRecord {
    TextureDesc description;
    VideoResource* texture = nullptr;
    std::uint8_t free = 1;
};

struct RenderTargetPoolRecord {
    TextureDesc description;
    std::uint32_t multisampleType = 0;
    std::uint32_t multisampleQuality = 0;
    VideoResource* surface = nullptr;
    std::uint8_t free = 1;
};

struct DepthStencilPoolRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PIXEL_D24S8;
    std::uint8_t discard = 0;
    std::uint32_t multisampleType = 0;
    std::uint32_t multisampleQuality = 0;
    VideoResource* surface = nullptr;
    std::uint8_t free = 1;
};

std::vector<TexturePoolRecord>& TexturePool();
std::vector<RenderTargetPoolRecord>& RenderTargetPool();
std::vector<DepthStencilPoolRecord>& DepthStencilPool();

// The first free record whose description matches exactly (flag and pad bytes included), else a new
// record with a buffer the device creates (logged). A creation the device refuses is still recorded
// and gives null; that record stays in use until ReleaseBufferPools(true).
VideoResource* AcquireTextureBuffer(VideoDevice* device, const TextureDesc& description);
VideoResource* AcquireRenderTargetBuffer(VideoDevice* device, const TextureDesc& description,
                                         std::uint32_t multisampleType, std::uint32_t multisampleQuality);
VideoResource* AcquireDepthStencilBuffer(VideoDevice* device, const IntPair& size, PixelFormat format,
                                         bool discard, std::uint32_t multisampleType,
                                         std::uint32_t multisampleQuality);
// Hands a buffer back to the pool of its kind (render targets and depth-stencils have their own); the
// buffer stays alive. Null does nothing.
void ReleasePooledBuffer(VideoResource* resource);
