/*
 * Supplies the neutral behaviour a texture or surface gets for the operations its class does not
 * override. The size queries build on one another through virtual calls: GetAllocWidth,
 * GetAllocHeight and GetSize ask GetWidth and GetHeight, so a class that overrides only those two
 * gets matching answers from the rest.
 */
#include "render/VideoResource.h"

#include "render/PluginTextureLink.h"

// The header only forward-declares PluginTextureLink; the delete needs the full type included
// here, or the link's own destructor would not run.
VideoResource::~VideoResource() {
    delete pluginLink;
}

void VideoResource::Save(const WString&) {}
void VideoResource::SaveImage(const WString&, const WString&) {}
void VideoResource::SaveAs(const WString&, const WString&) {}
void VideoResource::SetImageRect(const FloatRect&) {}

VideoResource* VideoResource::GetTexture() {
    return this;
}

float VideoResource::GetAllocWidth() const {
    return GetWidth();
}

float VideoResource::GetAllocHeight() const {
    return GetHeight();
}

Vec2 VideoResource::GetAllocSize() const {
    return {GetAllocWidth(), GetAllocHeight()};
}

float VideoResource::GetWidth() const {
    return 0.0f;
}

float VideoResource::GetHeight() const {
    return 0.0f;
}

Vec2 VideoResource::GetSize() const {
    return {GetWidth(), GetHeight()};
}

std::uint32_t VideoResource::GetLevelCount() const {
    return 1;
}

void VideoResource::SetAddressU(std::uint32_t) {}
void VideoResource::SetAddressV(std::uint32_t) {}
void VideoResource::SetAddressW(std::uint32_t) {}
void VideoResource::SetMipmapping(bool) {}
void VideoResource::SetLodBias(float) {}
void VideoResource::Preload() {}
void VideoResource::SetName(const WString&) {}

WString VideoResource::GetName() const {
    return WString();
}

void VideoResource::SetFilter(bool, std::uint32_t) {}

LockedRect VideoResource::Lock(const IntRect&, std::uint32_t) {
    return {};
}

void VideoResource::Unlock(std::uint32_t) {}
void VideoResource::LoadFile(const WString&) {}
void VideoResource::Fill(const IntRect*, const Colour4&) {}
void VideoResource::WritePixels(const IntRect&, std::uint32_t, const LockedRect&, PixelFormat) {}
void VideoResource::ComputeNormalMap(VideoResource*) {}

// The result is the same object, so deleting both it and the original would destroy it twice.
VideoResource* VideoResource::Clone() {
    return this;
}

bool VideoResource::IsValid() const {
    return true;
}

void VideoResource::SaveSurface(const WString&) {}

// Uses the image size, not the allocated size, which may be larger.
FloatRect GetTextureRect(VideoResource& texture) {
    const Vec2 size = texture.GetSize();
    return {0.0f, 0.0f, size.x, size.y};
}
