/*
 * Mirrors plug-in surfaces into engine textures. Each record enters a shared list on construction;
 * Bind then gives it a texture, either cloned from a record of the same name or created and filled
 * from the surface. Later refreshes walk the list and copy changed pixels again for records marked
 * dirty. Destruction takes the record off the list before its surface goes back through
 * ReleasePluginSurface.
 */
#include "render/PluginTextureLink.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "render/VideoDevice.h"

#include <algorithm>

PluginSurfaceReleaser ReleasePluginSurface = ReleaseToEnginePlugin;

void ReleaseToEnginePlugin(PluginSurface* surface) {
    if (Engine.rendererPlugin != nullptr) {
        Engine.rendererPlugin->ReleaseSurface(surface);
    }
}

std::vector<PluginTextureLink*>& PluginTextureLinks() {
    static std::vector<PluginTextureLink*> links;
    return links;
}

void RefreshAllLinks(bool forced) {
    std::vector<PluginTextureLink*>& links = PluginTextureLinks();
    for (std::size_t i = 0; i < links.size(); ++i) {
        links[i]->Refresh(forced);
    }
}

PluginTextureLink::PluginTextureLink() {
    PluginTextureLinks().push_back(this);
}

PluginTextureLink::~PluginTextureLink() {
    std::vector<PluginTextureLink*>& links = PluginTextureLinks();
    const auto found = std::find(links.begin(), links.end(), this);
    if (found != links.end()) {
        links.erase(found);
    }
    if (surface != nullptr && ReleasePluginSurface != nullptr) {
        ReleasePluginSurface(surface);
    }
}

Texture* PluginTextureLink::Bind(const WString& surfaceName, PluginSurface* pluginSurface,
                                 VideoDevice* device, bool dynamic) {
    // Both are stored before anything can fail, so the destructor still hands the surface back
    // after a Bind that returned null.
    name = surfaceName;
    surface = pluginSurface;
    // This record already bears the name, hence the test against itself. The clone path needs
    // neither surface nor device and uploads nothing.
    for (PluginTextureLink* other : PluginTextureLinks()) {
        if (other != this && other->texture != nullptr && EqualsNoCase(other->name, surfaceName)) {
            // Upload works out its pitch from this format, so it must match the cloned texture.
            format = other->format;
            texture = other->texture->Clone();
            texture->pluginLink = this;
            return texture;
        }
    }
    if (surface == nullptr || device == nullptr) {
        return nullptr;
    }
    const PluginSurfaceDesc description = surface->GetDescription();
    switch (description.format) {
        case 0:
        case 2:
            format = PIXEL_R8G8B8;
            break;
        case 1:
        case 3:
            format = PIXEL_A8R8G8B8;
            break;
        default:
            LogPrintf("Unknown ZQ format %d", description.format);
            return nullptr;
    }
    TextureDesc textureDesc;
    textureDesc.format = format;
    textureDesc.type = TEXTURE_FLAT;
    textureDesc.width = description.width;
    textureDesc.height = description.height;
    textureDesc.textureWidth = description.width;
    textureDesc.textureHeight = description.height;
    textureDesc.mipLevels = 1;
    textureDesc.dynamic = dynamic ? 1 : 0;
    texture = device->CreateTexture(textureDesc);
    if (texture == nullptr) {
        return nullptr;
    }
    texture->pluginLink = this;
    Upload(description);
    return texture;
}

void PluginTextureLink::Upload(const PluginSurfaceDesc& description) {
    if (texture == nullptr) {
        return;
    }
    const auto w = static_cast<std::int32_t>(texture->GetWidth());
    const auto h = static_cast<std::int32_t>(texture->GetHeight());
    // Source rows are taken as tightly packed: 100 pixels make 300 bytes in R8G8B8 and 400
    // otherwise.
    const std::int32_t pitch = format == PIXEL_R8G8B8 ? w * 3 : w * 4;
    texture->WritePixels({0, 0, w, h}, 0, {const_cast<void*>(description.pixels), pitch}, format);
}

void PluginTextureLink::Refresh(bool forced) {
    if (forced || dirty == 0) {
        return;
    }
    if (surface != nullptr) {
        const PluginSurfaceDesc description = surface->GetDescription();
        if (description.changed != 0) {
            Upload(description);
        }
    }
    // Cleared even without a surface or a change, so the surface is not asked again until dirty is
    // set anew.
    dirty = 0;
}
