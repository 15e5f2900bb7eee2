#pragma once
// Plug-in texture links: engine textures that mirror surfaces of the optional renderer plug-in.
// Nothing in the program creates them by itself; Bind is there for whoever mirrors a surface.
// Main thread only.

#include "core/EngineString.h"
#include "render/PixelFormat.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <vector>

class VideoDevice;

// What a plug-in surface tells about itself.
struct PluginSurfaceDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t reserved[2] = {};
    std::uint32_t format = 0; // 0 and 2: 3 bytes per pixel; 1 and 3: 4 bytes per pixel
    const void* pixels = nullptr;
    std::uint8_t changed = 0;
};

// The plug-in's side of a mirrored surface.
class PluginSurface {
public:
    virtual ~PluginSurface() = default;
    virtual PluginSurfaceDesc GetDescription() = 0;
};

// The plug-in object's release of a surface; set by whoever connects the plug-in, null when none.
using PluginSurfaceReleaser = void (*)(PluginSurface* surface);
extern PluginSurfaceReleaser ReleasePluginSurface;

// One mirrored surface. Belongs to its texture (the texture's pluginLink): destroying the texture
// destroys the record.
class PluginTextureLink {
public:
    // Enters the list of link records.
    PluginTextureLink();
    // Leaves the list and has the plug-in release the surface.
    ~PluginTextureLink();
    PluginTextureLink(const PluginTextureLink&) = delete;
    PluginTextureLink& operator=(const PluginTextureLink&) = delete;

    // A texture mirroring the surface, linked to this record: a clone of the texture of a record with
    // the same name (ignoring case), else a new texture of the surface's size filled from it. Null
    // (logged for an unknown format) when the surface's format is unknown or the device refuses.
    Texture* Bind(const WString& surfaceName, PluginSurface* pluginSurface, VideoDevice* device,
                  bool dynamic);
    // Writes the surface's pixels into the texture's level 0.
    void Upload(const PluginSurfaceDesc& description);
    // When not forced and dirty: uploads the surface if it changed, then clears dirty.
    void Refresh(bool forced);

    PixelFormat format = PIXEL_R8G8B8;
    Colour4 colour = {};
    WString name;
    Texture* texture = nullptr;
    PluginSurface* surface = nullptr;
    std::uint8_t dirty = 0;
    // The on-screen pixels of the last object drawn with the texture (0 without a current camera).
    std::int32_t area = 0;
};

// Every link record, in order of creation.
std::vector<PluginTextureLink*>& PluginTextureLinks();
// Refresh(forced) on every record, in order.
void RefreshAllLinks(bool forced);
