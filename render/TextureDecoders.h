#pragma once
// The decoders of the texture factory: the engine's ".KXT" texture files (flat, cube and animated
// textures with their mip levels), common image files read through D3DX, and the checkerboard that
// stands in for every texture that cannot be found. Main thread only.

#include "core/ResourceFactory.h"
#include "render/VideoResource.h"

class VideoDevice;

class TextureDecoder : public ResourceDecoder {
public:
    // A new texture the caller owns, or null.
    virtual Texture* Decode(const WString& path, VideoDevice* device) = 0;
};

// ".KXT" versions 0, 1 and 2. Every size, byte count and frame index is checked against the file and
// the texture before anything is written; a file that is short, malformed or lying gives null, logged
// as "%s is not a valid texture".
class KxtTextureDecoder : public TextureDecoder {
public:
    KxtTextureDecoder();
    Texture* Decode(const WString& path, VideoDevice* device) override;
};

// JPG, PNG, BMP, GIF, TIF, DDS and TGA read through the file providers and D3DX: a flat texture, or a
// cube texture for a cube map, loaded by its LoadFile.
// Null without a message when D3DX cannot read the file.
class ImageTextureDecoder : public TextureDecoder {
public:
    ImageTextureDecoder();
    Texture* Decode(const WString& path, VideoDevice* device) override;
};

// A 64 x 64 checkerboard of opaque white and transparent black, (0, 0) black, named "MISSING",
// whatever the name. Not in the factory's list: LoadTexture makes one when it needs it.
class MissingTextureDecoder : public TextureDecoder {
public:
    MissingTextureDecoder();
    Texture* Decode(const WString& name, VideoDevice* device) override;
};

// The factory's first decoder with an extension that ends the name (ignoring case); null when the list
// is empty, null and logged ("%s: %s %s cannot be decoded!") when no extension matches. The factory's
// list must hold texture decoders only.
TextureDecoder* FindDecoder(const ResourceFactory& factory, const WString& name);

// Appends a KxtTextureDecoder and an ImageTextureDecoder to the texture factory's list; they live as
// long as the process. CreateVideoDevice calls it before it constructs the device.
void RegisterTextureDecoders();
