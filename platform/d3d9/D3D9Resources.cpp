// The resource objects of the Direct3D 9 stand-in (textures, surfaces, buffers, declarations,
// shaders, queries) and the device operations that create them. Locks work on the platform's memory
// layout; the backend moves the bytes to and from its own objects.

#include "platform/d3d9/D3D9Local.h"

#include <algorithm>
#include <cstring>

namespace d3d9 {

namespace {

// Source of the ids that MakeShader gives to shaders. It starts at 1, so 0 is not handed out, and
// it is atomic and shared by all devices, so two devices creating shaders at the same time still
// get different ids.
std::atomic<std::uint64_t> nextShaderId{1};

// Halves the size once per level with a floor of 1, because a chain goes on until its largest side
// is 1. A width of 10 gives 10, 5, 2, 1 and then stays at 1.
UINT LevelSize(UINT size, UINT level) {
    return std::max(1u, size >> level);
}

// Counts the levels down to 1x1x1 by halving the largest side, so the smaller sides do not shorten
// the chain. For 256x64x1 the size runs from 256 to 1 in eight halvings, giving 9 levels.
UINT FullChain(UINT width, UINT height, UINT depth) {
    UINT size = std::max({width, height, depth});
    UINT levels = 1;
    while (size > 1) {
        size >>= 1;
        ++levels;
    }
    return levels;
}

// Size of one whole image with rows and slices packed without gaps. LockImageOf computes its
// offsets from the same pitch and row count, so the two must stay in step. The cast to size_t
// comes first so that the product is not cut to 32 bits where size_t is wider.
size_t ImageBytes(D3DFORMAT format, const Image& image) {
    return size_t(FormatPitch(format, image.width)) * FormatRows(format, image.height) * image.depth;
}

// Whether an image of this data can be locked at all.
bool Lockable(const TextureData& data) {
    // Depth and multisampled images are refused before the memory test, so not even a kept memory
    // copy makes them lockable.
    if (data.IsDepth() || data.samples != 0) {
        return false;
    }
    if (data.KeepsMemory()) {
        return true;
    }
    // Without a kept copy, a lock has to go through the backend. Offscreen surfaces allow that by
    // their kind; render targets and back buffers need the lockable flag given at creation.
    return data.kind == SURFACE_OFFSCREEN ||
           ((data.kind == SURFACE_RENDERTARGET || data.kind == SURFACE_BACKBUFFER) && data.lockable);
}

// The lock behind all textures and surfaces. It checks the request, makes sure the system memory
// copy is present and current, then returns a pointer into it along with the pitches. A texture
// passes a rect or a box, surfaces pass a rect, and null for both means the whole image. Each
// refusal comes before the image is marked locked, so a failed call needs no unlock.
HRESULT LockImageOf(DeviceBase* device, TextureData& data, UINT face, UINT level, const RECT* rect,
                    const D3DBOX* box, DWORD flags, void** bits, INT* pitch, INT* slicePitch) {
    if (device == nullptr || bits == nullptr || face >= data.faces || level >= data.levels) {
        return D3DERR_INVALIDCALL;
    }
    Image& image = data.At(face, level);
    // An image takes one lock at a time, even for areas that do not overlap, since there is a
    // single locked flag and a single set of lock flags per image. Other levels and faces of the
    // same texture can be locked meanwhile.
    if (image.locked || !Lockable(data)) {
        return D3DERR_INVALIDCALL;
    }
    UINT left = 0, top = 0, front = 0;
    if (rect != nullptr) {
        // The negative tests must stay ahead of the casts: RECT is signed, and a negative edge
        // turned into UINT would become a huge number. Empty and inverted rectangles are refused
        // as well.
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
            UINT(rect->right) > image.width || UINT(rect->bottom) > image.height) {
            return D3DERR_INVALIDCALL;
        }
        left = UINT(rect->left);
        top = UINT(rect->top);
    }
    if (box != nullptr) {
        // D3DBOX is unsigned, so no test for negative edges is needed. Since front is below back
        // and back is within the depth, front is a valid slice for the offset below.
        if (box->Right <= box->Left || box->Bottom <= box->Top || box->Back <= box->Front ||
            box->Right > image.width || box->Bottom > image.height || box->Back > image.depth) {
            return D3DERR_INVALIDCALL;
        }
        left = box->Left;
        top = box->Top;
        front = box->Front;
    }
    const FormatInfo* info = GetFormatInfo(data.format);
    // A block format stores 4x4 pixels as one unit, so a pointer can be given only to the start of
    // a block. A left edge of 8 passes, a left edge of 6 is refused.
    if (info == nullptr || (info->block && (left % 4 != 0 || top % 4 != 0))) {
        return D3DERR_INVALIDCALL;
    }
    size_t bytes = ImageBytes(data.format, image);
    // Images that keep memory were sized by SetUpImages, so this normally runs on the first lock
    // of an image that does not. Its new zeros are not the real content, hence memoryValid stays
    // false and the next step fetches it.
    if (image.memory.size() != bytes) {
        image.memory.assign(bytes, 0);
        image.memoryValid = data.KeepsMemory();
    }
    // The memory is stale when the backend holds the real content. A plain lock downloads it
    // first, even for a read-only lock; a discard lock skips that costly copy, so the caller sees
    // zeros or leftovers from an earlier lock and must not rely on them.
    if (!image.memoryValid) {
        if ((flags & D3DLOCK_DISCARD) == 0) {
            device->BackendDownload(data, face, level);
        }
        image.memoryValid = true;
    }
    UINT rowPitch = FormatPitch(data.format, image.width);
    UINT rows = FormatRows(data.format, image.height);
    // Skips whole slices first. For 2D images and cube faces front is 0, so this adds nothing.
    size_t offset = size_t(front) * rowPitch * rows;
    // For block formats bytesPerPixel counts the bytes of one block and a row is a row of blocks.
    // With a row pitch of 128 and 8 bytes per block, left 8 and top 4 give 1 * 128 + 2 * 8 = 144.
    // Other formats use plain pixel coordinates.
    if (info->block) {
        offset += size_t(top / 4) * rowPitch + size_t(left / 4) * info->bytesPerPixel;
    } else {
        offset += size_t(top) * rowPitch + size_t(left) * info->bytesPerPixel;
    }
    *bits = image.memory.data() + offset;
    // The pitches describe the whole image, not the locked area, so the caller steps from row to
    // row correctly inside a sub-rectangle too.
    if (pitch != nullptr) {
        *pitch = INT(rowPitch);
    }
    if (slicePitch != nullptr) {
        *slicePitch = INT(rowPitch * rows);
    }
    image.locked = true;
    // Kept for UnlockImageOf, which receives no flags of its own and must know whether the caller
    // could have written.
    image.lockFlags = flags;
    return D3D_OK;
}

// Ends a lock and sends the written bytes to the backend. Unlike locking, it accepts a null
// device, so a lock that was open when the device went away can still be closed; the upload is
// then skipped.
HRESULT UnlockImageOf(DeviceBase* device, TextureData& data, UINT face, UINT level) {
    if (face >= data.faces || level >= data.levels) {
        return D3DERR_INVALIDCALL;
    }
    Image& image = data.At(face, level);
    if (!image.locked) {
        return D3DERR_INVALIDCALL;
    }
    image.locked = false;
    // Read-only locks skip the upload, as do images without a backend object, whose memory copy is
    // all there is.
    if ((image.lockFlags & D3DLOCK_READONLY) == 0 && device != nullptr && data.HasBackend()) {
        device->BackendUpload(data, face, level);
        // New content in level 0 makes the generated smaller levels out of date. They are only
        // marked here and rebuilt later, so several unlocks in a row do not each pay for a
        // rebuild.
        if (level == 0 && (data.usage & D3DUSAGE_AUTOGENMIPMAP) != 0) {
            data.mipsDirty = true;
        }
    }
    // The backend may change the image between locks, for instance by drawing into it, so the copy
    // is not trusted again and the next lock downloads afresh. The buffer itself stays allocated
    // for reuse.
    if (!data.KeepsMemory()) {
        image.memoryValid = false;
    }
    return D3D_OK;
}

// GetDevice of every resource: the device with a reference for the caller; fails where it is gone.
HRESULT HandOutDevice(DeviceBase* device, IDirect3DDevice9** out) {
    if (out == nullptr || device == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    device->AddRef();
    *out = device;
    return D3D_OK;
}

// Reads the size from the first face's image of the level, which fits every face because
// SetUpImages gives all faces the same sizes. The level must already be checked by the caller.
void FillDesc(const TextureData& data, UINT level, D3DSURFACE_DESC* desc) {
    const Image& image = data.images[level];
    desc->Format = data.format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = data.usage;
    desc->Pool = data.pool;
    desc->MultiSampleType = data.multiSampleType;
    desc->MultiSampleQuality = data.multiSampleQuality;
    desc->Width = image.width;
    desc->Height = image.height;
}

// GetLevelDesc of the 2D and cube textures.
HRESULT LevelDesc(const TextureData& data, UINT level, D3DSURFACE_DESC* desc) {
    if (level >= data.levels || desc == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    FillDesc(data, level, desc);
    return D3D_OK;
}

// The part shared by the 2D, cube and volume textures: COM reference counting from RefCounted, and
// data, locking and device ties from TextureObject. The derived classes add the calls whose
// signatures differ by texture type.
template <class Interface>
class TextureImpl : public RefCounted<Interface>, public TextureObject {
public:
    IUnknown* Unknown() override { return this; }
    HRESULT GetDevice(IDirect3DDevice9** out) override { return HandOutDevice(device, out); }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return data.type; }
    // The level of detail works for managed textures; other pools ignore the call and return 0.
    // The value is clamped to the last level, so asking for 20 on a 9 level texture stores 8. The
    // stored value is kept even when no device is left to tell. Returns the previous value.
    DWORD SetLOD(DWORD lod) override {
        DWORD old = data.lod;
        if (data.pool != D3DPOOL_MANAGED) {
            return 0;
        }
        data.lod = std::min(lod, data.levels - 1);
        if (device != nullptr) {
            device->BackendSetLOD(data);
        }
        return old;
    }
    DWORD GetLOD() override { return data.pool == D3DPOOL_MANAGED ? data.lod : 0; }
    DWORD GetLevelCount() override { return data.levels; }
    // Rebuilds the smaller levels at once and clears the mark set by UnlockImageOf, so that the
    // same work is not repeated later. Textures without automatic mipmaps are left alone.
    void GenerateMipSubLevels() override {
        if (device != nullptr && (data.usage & D3DUSAGE_AUTOGENMIPMAP) != 0) {
            device->BackendGenerateMips(data);
            data.mipsDirty = false;
        }
    }
};

// Uses face 0 throughout, so an index into surfaces is simply the level.
class Texture2D final : public TextureImpl<IDirect3DTexture9> {
public:
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(data, level, desc); }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
        if (level >= data.levels || surface == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        // The surface passes AddRef on to its texture, so the reference taken here keeps the whole
        // texture alive, and the caller may release the texture first and go on using the surface.
        surfaces[level]->AddRef();
        *surface = surfaces[level].get();
        return D3D_OK;
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        if (locked == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        return LockImage(0, level, rect, nullptr, flags, &locked->pBits, &locked->Pitch, nullptr);
    }
    HRESULT UnlockRect(UINT level) override { return UnlockImage(0, level); }
};

// Six faces, each with its own chain of levels. The faces come in as an enum and are checked as
// DWORD, so a negative value turns into a large one and is refused by the same test.
class CubeTexture final : public TextureImpl<IDirect3DCubeTexture9> {
public:
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(data, level, desc); }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override {
        if (DWORD(face) >= 6 || level >= data.levels || surface == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        // MakeTexture adds the surfaces face by face with all levels of a face together. With 9
        // levels, face 2 and level 3 are found at 2 * 9 + 3 = 21.
        Surface* s = surfaces[face * data.levels + level].get();
        s->AddRef();
        *surface = s;
        return D3D_OK;
    }
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override {
        if (locked == nullptr || DWORD(face) >= 6) {
            return D3DERR_INVALIDCALL;
        }
        return LockImage(face, level, rect, nullptr, flags, &locked->pBits, &locked->Pitch, nullptr);
    }
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override {
        return DWORD(face) >= 6 ? D3DERR_INVALIDCALL : UnlockImage(face, level);
    }
};

// Locks whole boxes and reports a slice pitch. Its levels are not handed out as separate objects
// here; they are reached through LockBox.
class VolumeTexture final : public TextureImpl<IDirect3DVolumeTexture9> {
public:
    HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override {
        if (level >= data.levels || desc == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        const Image& image = data.images[level];
        *desc = {data.format, D3DRTYPE_VOLUME, data.usage, data.pool, image.width, image.height, image.depth};
        return D3D_OK;
    }
    HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override {
        if (locked == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        return LockImage(0, level, nullptr, box, flags, &locked->pBits, &locked->RowPitch,
                         &locked->SlicePitch);
    }
    HRESULT UnlockBox(UINT level) override { return UnlockImage(0, level); }
};

// The pools and usages the platform allows together.
bool PoolAllows(D3DPOOL pool, DWORD usage) {
    switch (pool) {
        case D3DPOOL_DEFAULT:
            return true;
        // Managed textures and buffers may not be written by the GPU as a target, nor be dynamic.
        case D3DPOOL_MANAGED:
            return (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC)) == 0;
        // Memory pools accept dynamic usage but cannot serve as render targets or depth buffers.
        case D3DPOOL_SYSTEMMEM:
        case D3DPOOL_SCRATCH:
            return (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) == 0;
        default:
            return false;
    }
}

// Builds the image list from the faces, levels and sizes, which must be set beforehand. Images
// that keep memory get zeroed storage now and count as valid; the others stay empty until their
// first lock.
void SetUpImages(TextureData& data) {
    data.images.assign(size_t(data.faces) * data.levels, Image{});
    for (UINT face = 0; face < data.faces; ++face) {
        for (UINT level = 0; level < data.levels; ++level) {
            Image& image = data.At(face, level);
            image.width = LevelSize(data.width, level);
            image.height = LevelSize(data.height, level);
            // Depth shrinks with the level for volumes only. A 16x16x4 volume has depths 4, 2, 1,
            // 1, 1 over its five levels.
            image.depth = data.type == D3DRTYPE_VOLUMETEXTURE ? LevelSize(data.depth, level) : 1;
            if (data.KeepsMemory()) {
                image.memory.assign(ImageBytes(data.format, image), 0);
                image.memoryValid = true;
            }
        }
    }
}

} // namespace

// Maps the platform's scattered sampler numbers to one compact index: 0 to 15 for the pixel
// samplers, 16 for the displacement map sampler, then the four vertex samplers from
// VERTEX_SAMPLER_BASE. D3DVERTEXTEXTURESAMPLER2 becomes VERTEX_SAMPLER_BASE + 2. Unknown numbers
// give -1, which callers must test before indexing.
int SamplerIndex(DWORD sampler) {
    if (sampler < 16) {
        return int(sampler);
    }
    if (sampler == D3DDMAPSAMPLER) {
        return 16;
    }
    if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3) {
        return int(VERTEX_SAMPLER_BASE + sampler - D3DVERTEXTEXTURESAMPLER0);
    }
    return -1;
}

// ---- TextureObject and Surface ------------------------------------------------------------------

TextureObject::~TextureObject() {
    // The device is set only once creation has succeeded, and cleared again in OnDeviceGone. A
    // null device therefore means there is nothing registered and no backend object left to
    // destroy.
    if (device != nullptr) {
        device->Unregister(this);
        device->BackendDestroyTexture(data);
    }
}

// Gives up the backend object while the texture itself lives on for whoever still holds it.
// Clearing the device afterwards stops the destructor from destroying the backend object twice and
// makes later locks and GetDevice fail.
void TextureObject::OnDeviceGone() {
    if (device != nullptr) {
        device->BackendDestroyTexture(data);
    }
    device = nullptr;
}

HRESULT TextureObject::LockImage(UINT face, UINT level, const RECT* rect, const D3DBOX* box, DWORD flags,
                                 void** bits, INT* pitch, INT* slicePitch) {
    return LockImageOf(device, data, face, level, rect, box, flags, bits, pitch, slicePitch);
}

HRESULT TextureObject::UnlockImage(UINT face, UINT level) {
    return UnlockImageOf(device, data, face, level);
}

// A surface that is a view of one texture level. It borrows the texture's data, so the texture
// must outlive it; that holds because the texture owns its surfaces and they share its reference
// count.
Surface::Surface(TextureObject* owner, UINT faceIndex, UINT levelIndex)
    : face(faceIndex), level(levelIndex), owner_(owner), data_(&owner->data) {}

// A standalone surface, which owns its data and counts its own references. The pointer data_ lets
// the other methods treat both sorts alike.
Surface::Surface(std::unique_ptr<TextureData> own) : own_(std::move(own)) {
    data_ = own_.get();
}

// A texture's level surface has no data of its own and leaves the cleanup to the texture.
Surface::~Surface() {
    if (own_ != nullptr && device != nullptr) {
        device->Unregister(this);
        device->BackendDestroyTexture(*own_);
    }
}

// Level surfaces count on their texture, so texture and surfaces form one lifetime. AddRef and
// Release must choose the same counter, or one count would leak while the other dropped too far.
ULONG Surface::AddRef() {
    return owner_ != nullptr ? owner_->Unknown()->AddRef() : RefCounted::AddRef();
}

ULONG Surface::Release() {
    return owner_ != nullptr ? owner_->Unknown()->Release() : RefCounted::Release();
}

void Surface::OnDeviceGone() {
    if (own_ != nullptr && device != nullptr) {
        device->BackendDestroyTexture(*own_);
    }
    device = nullptr;
}

// Goes through Device() because MakeTexture sets the device field on the texture and not on its
// level surfaces.
HRESULT Surface::GetDevice(IDirect3DDevice9** out) {
    return HandOutDevice(Device(), out);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (desc == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    FillDesc(*data_, level, desc);
    // Takes the size from this surface's own face and level instead of relying on the first face.
    const Image& image = data_->At(face, level);
    desc->Width = image.width;
    desc->Height = image.height;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (locked == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    return LockImageOf(Device(), *data_, face, level, rect, nullptr, flags, &locked->pBits, &locked->Pitch,
                       nullptr);
}

HRESULT Surface::UnlockRect() {
    return UnlockImageOf(Device(), *data_, face, level);
}

// ---- Buffers, declarations, shaders, queries ----------------------------------------------------

BufferObject::~BufferObject() {
    if (device != nullptr) {
        device->Unregister(this);
        device->BackendDestroyBuffer(data);
    }
}

void BufferObject::OnDeviceGone() {
    if (device != nullptr) {
        device->BackendDestroyBuffer(data);
    }
    device = nullptr;
}

// Locks a byte range of the system memory copy, which MakeBuffer allocates for every pool. No
// download is needed and no device either. A buffer takes one lock at a time, and the range is
// remembered for the unlock.
HRESULT BufferObject::LockBuffer(UINT offset, UINT size, void** bits, DWORD flags) {
    if (bits == nullptr || data.locked || offset > data.size) {
        return D3DERR_INVALIDCALL;
    }
    // A size of 0 means everything from the offset on: a 100 byte buffer locked at 40 yields 60
    // bytes. An offset equal to the buffer size passes and leaves an empty lock.
    if (size == 0) {
        size = data.size - offset;
    }
    // Written as a subtraction because offset + size could wrap around in 32 bits and slip past
    // the test. The earlier check of the offset keeps the subtraction from going below zero.
    if (size > data.size - offset) {
        return D3DERR_INVALIDCALL;
    }
    data.locked = true;
    data.lockOffset = offset;
    data.lockSize = size;
    data.lockFlags = flags;
    *bits = data.memory.data() + offset;
    return D3D_OK;
}

// Uploads just the range that was locked, so small updates of a large buffer stay cheap. Read-only
// and empty locks upload nothing.
HRESULT BufferObject::UnlockBuffer() {
    if (!data.locked) {
        return D3DERR_INVALIDCALL;
    }
    data.locked = false;
    if ((data.lockFlags & D3DLOCK_READONLY) == 0 && device != nullptr && data.lockSize != 0) {
        device->BackendUploadBuffer(data, data.lockOffset, data.lockSize);
    }
    return D3D_OK;
}

HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** out) {
    return HandOutDevice(device, out);
}

// The last field, the vertex format code, is reported as 0 because CreateVertexBuffer does not
// keep the one it is given.
HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (desc == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, data.usage, data.pool, data.size, 0};
    return D3D_OK;
}

HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** out) {
    return HandOutDevice(device, out);
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (desc == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *desc = {data.format, D3DRTYPE_INDEXBUFFER, data.usage, data.pool, data.size};
    return D3D_OK;
}

VertexDeclaration::~VertexDeclaration() {
    if (device != nullptr) {
        device->Unregister(this);
    }
}

// With a null array it reports just the count, so a caller can ask first and allocate afterwards.
// The count includes the end marker, which is not stored in elements: three elements report 4. The
// incoming count is not read, so the array must have room for that many entries.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
    if (count == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    UINT total = UINT(elements.size()) + 1;
    if (out != nullptr) {
        std::copy(elements.begin(), elements.end(), out);
        out[elements.size()] = D3DDECL_END();
    }
    *count = total;
    return D3D_OK;
}

ShaderObject::~ShaderObject() {
    if (device != nullptr) {
        device->Unregister(this);
        device->BackendDestroyShader(*this);
    }
}

void ShaderObject::OnDeviceGone() {
    if (device != nullptr) {
        device->BackendDestroyShader(*this);
    }
    device = nullptr;
}

// Returns the shader's original bytes. Without a buffer it reports the size; with one, the
// incoming size is its capacity, and a buffer that is too small is refused with neither the buffer
// nor the size changed.
HRESULT ShaderObject::Function(void* out, UINT* size) {
    if (size == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    if (out != nullptr) {
        if (*size < bytes.size()) {
            return D3DERR_INVALIDCALL;
        }
        std::memcpy(out, bytes.data(), bytes.size());
    }
    *size = UINT(bytes.size());
    return D3D_OK;
}

QueryObject::~QueryObject() {
    if (device != nullptr) {
        device->Unregister(this);
        device->BackendDestroyQuery(*this);
    }
}

void QueryObject::OnDeviceGone() {
    if (device != nullptr) {
        device->BackendDestroyQuery(*this);
    }
    device = nullptr;
}

// Begin and end are told apart by exact value, so a combination of both flags is refused.
// Beginning again drops a result that was still awaited; ending marks one as awaited, which
// GetData then fetches.
HRESULT QueryObject::Issue(DWORD flags) {
    if (device == nullptr || (flags != D3DISSUE_BEGIN && flags != D3DISSUE_END)) {
        return D3DERR_INVALIDCALL;
    }
    if (flags == D3DISSUE_BEGIN) {
        begun = true;
        issued = false;
    } else {
        begun = false;
        issued = true;
    }
    device->BackendIssueQuery(*this, flags);
    return D3D_OK;
}

// Polls for the result. The output may be null to ask only whether it is ready, and then the size
// does not matter; otherwise it needs room for a DWORD.
HRESULT QueryObject::GetData(void* out, DWORD size, DWORD flags) {
    if (device == nullptr || (out != nullptr && size < sizeof(DWORD))) {
        return D3DERR_INVALIDCALL;
    }
    // Asked before the backend, so that an application waiting in a loop gets an error and stops
    // instead of polling a lost device forever. Any state other than OK is reported as lost.
    if (device->TestCooperativeLevel() != D3D_OK) {
        return D3DERR_DEVICELOST;
    }
    if (issued) {
        HRESULT hr = device->BackendQueryResult(*this, (flags & D3DGETDATA_FLUSH) != 0);
        // Anything but S_OK goes straight back to the caller, including the usual S_FALSE for a
        // result that is not ready. The query stays issued, so the next call asks again.
        if (hr != S_OK) {
            return hr;
        }
        // Once fetched, the value stays in the query, and further calls copy it without going to
        // the backend.
        issued = false;
    }
    if (out != nullptr) {
        std::memcpy(out, &result, sizeof(DWORD));
    }
    return S_OK;
}

// ---- Device creation operations -----------------------------------------------------------------

namespace {

// Builds the texture, its images and its level surfaces, then the backend object. Registration
// comes last, so the device does not learn of a texture that failed halfway. The caller receives
// the reference the object is born with.
template <class T>
HRESULT MakeTexture(DeviceBase* device, TextureData desc, T** out) {
    auto* texture = new T();
    // The data moves to its final place before any surface is made, since each surface keeps a
    // pointer to it.
    texture->data = std::move(desc);
    TextureData& data = texture->data;
    SetUpImages(data);
    for (UINT face = 0; face < data.faces; ++face) {
        for (UINT level = 0; level < data.levels; ++level) {
            texture->surfaces.push_back(std::make_unique<Surface>(texture, face, level));
        }
    }
    if (data.HasBackend() && !device->BackendCreateTexture(data)) {
        // The device field is still null here, so the destructor triggered by this release neither
        // unregisters the texture nor destroys a backend object that was not made.
        texture->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    texture->device = device;
    // Marks what the application must release before a device reset: resources in the default
    // pool, as Direct3D 9 requires.
    texture->countsForReset = data.pool == D3DPOOL_DEFAULT;
    device->Register(texture);
    *out = texture;
    return D3D_OK;
}

} // namespace

// Checks a texture request and turns it into TextureData. The output is filled in only after all
// checks have passed. Images are not created here; MakeTexture does that.
static HRESULT DescribeTexture(const AdapterInfo& adapter, D3DRESOURCETYPE type, UINT width, UINT height,
                               UINT depth, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               TextureData& out) {
    constexpr DWORD CREATE_USAGE = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC |
                                   D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_WRITEONLY;
    UINT maxSize =
        type == D3DRTYPE_VOLUMETEXTURE ? adapter.caps.MaxVolumeExtent : adapter.caps.MaxTextureWidth;
    // Bits outside the accepted usages are refused instead of ignored, and a texture cannot be a
    // render target and a depth buffer at once. The limit is picked by type, as volumes have their
    // own, and 2D and cube textures arrive with depth 1.
    if (width == 0 || height == 0 || depth == 0 || width > maxSize || height > maxSize || depth > maxSize ||
        (usage & ~CREATE_USAGE) != 0 || !PoolAllows(pool, usage) ||
        (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ==
            (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) {
        return D3DERR_INVALIDCALL;
    }
    // Only these three usages are passed on to the format check; dynamic and the others are
    // dropped from the question.
    DWORD checkUsage = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP);
    if (CheckFormatSupport(adapter, checkUsage, type, format) != D3D_OK) {
        return D3DERR_INVALIDCALL;
    }
    UINT full = FullChain(width, height, depth);
    // With automatic mipmaps the application may ask for 0 or 1 levels, since the smaller ones are
    // not its own to fill.
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) != 0 && levels > 1) {
        return D3DERR_INVALIDCALL;
    }
    out.type = type;
    out.format = format;
    out.usage = usage;
    out.pool = pool;
    out.width = width;
    out.height = height;
    out.depth = depth;
    out.faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    // The application sees a single level while the GPU texture gets the full chain: 256x256 has
    // levels 1 and gpuLevels 9. Otherwise both agree: 0 means the full chain and larger requests
    // are cut to it, so 20 becomes 9.
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) != 0) {
        out.levels = 1;
        out.gpuLevels = full;
    } else {
        out.levels = levels == 0 ? full : std::min(levels, full);
        out.gpuLevels = out.levels;
    }
    return D3D_OK;
}

// The three texture creations: check the arguments, then make a texture of type T.
template <class T, class Interface>
static HRESULT CreateTextureOf(DeviceBase* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT depth,
                               UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               Interface** texture) {
    if (texture == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *texture = nullptr;
    TextureData desc;
    HRESULT hr =
        DescribeTexture(device->Adapter(), type, width, height, depth, levels, usage, format, pool, desc);
    if (FAILED(hr)) {
        return hr;
    }
    // Stays null if MakeTexture fails, so the caller's pointer is null on every failure after the
    // first check.
    T* made = nullptr;
    hr = MakeTexture(device, std::move(desc), &made);
    *texture = made;
    return hr;
}

HRESULT DeviceBase::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                  D3DPOOL pool, IDirect3DTexture9** texture, HANDLE*) {
    return CreateTextureOf<Texture2D>(this, D3DRTYPE_TEXTURE, width, height, 1, levels, usage, format, pool,
                                      texture);
}

HRESULT DeviceBase::CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format,
                                      D3DPOOL pool, IDirect3DCubeTexture9** texture, HANDLE*) {
    return CreateTextureOf<CubeTexture>(this, D3DRTYPE_CUBETEXTURE, edgeLength, edgeLength, 1, levels, usage,
                                        format, pool, texture);
}

HRESULT DeviceBase::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                        D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                        HANDLE*) {
    return CreateTextureOf<VolumeTexture>(this, D3DRTYPE_VOLUMETEXTURE, width, height, depth, levels, usage,
                                          format, pool, texture);
}

// A standalone surface: render target, depth-stencil, offscreen plain or back buffer.
static HRESULT MakeSurface(DeviceBase* device, SurfaceKind kind, UINT width, UINT height, D3DFORMAT format,
                           D3DPOOL pool, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, bool lockable,
                           bool implicit, Surface** out) {
    const AdapterInfo& adapter = device->Adapter();
    *out = nullptr;
    if (width == 0 || height == 0 || width > adapter.caps.MaxTextureWidth ||
        height > adapter.caps.MaxTextureHeight) {
        return D3DERR_INVALIDCALL;
    }
    // A standalone surface uses the same TextureData as a texture, so locking and the backend
    // calls need no second path.
    auto data = std::make_unique<TextureData>();
    data->type = D3DRTYPE_SURFACE;
    data->kind = kind;
    data->format = format;
    data->pool = pool;
    data->width = width;
    data->height = height;
    data->lockable = lockable;
    data->multiSampleType = multiSample;
    data->multiSampleQuality = quality;
    data->samples = SampleCount(adapter, multiSample, quality);
    // Usage is derived from the kind because surface creation takes no usage argument. Offscreen
    // surfaces have none.
    data->usage = kind == SURFACE_DEPTHSTENCIL                                   ? D3DUSAGE_DEPTHSTENCIL
                  : (kind == SURFACE_RENDERTARGET || kind == SURFACE_BACKBUFFER) ? D3DUSAGE_RENDERTARGET
                                                                                 : 0;
    SetUpImages(*data);
    // Taken before the move below empties the pointer. The reference stays good because the data
    // itself does not move, only its ownership.
    TextureData& ref = *data;
    auto* surface = new Surface(std::move(data));
    surface->implicit = implicit;
    if (ref.HasBackend() && !device->BackendCreateTexture(ref)) {
        surface->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    surface->device = device;
    // Implicit surfaces belong to the device and not to the application, so they must not hold up
    // a reset.
    surface->countsForReset = pool == D3DPOOL_DEFAULT && !implicit;
    device->Register(surface);
    *out = surface;
    return D3D_OK;
}

HRESULT DeviceBase::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                       D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable,
                                       IDirect3DSurface9** surface, HANDLE*) {
    if (surface == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *surface = nullptr;
    // Quality counts from 0, so it must be below the number of levels: with 4 levels, 0 to 3 pass,
    // and with 0 levels nothing does. Lockable multisampled targets are refused here, in line with
    // Lockable, which turns multisampled images away.
    if (CheckFormatSupport(adapter_, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, format) != D3D_OK ||
        MultiSampleQualityLevels(adapter_, format, multiSample) <= quality ||
        (lockable && multiSample != D3DMULTISAMPLE_NONE)) {
        return D3DERR_INVALIDCALL;
    }
    Surface* made = nullptr;
    HRESULT hr = MakeSurface(this, SURFACE_RENDERTARGET, width, height, format, D3DPOOL_DEFAULT, multiSample,
                             quality, lockable != FALSE, false, &made);
    *surface = made;
    return hr;
}

// Works like CreateRenderTarget, but the discard flag is ignored and the surface is made not
// lockable.
HRESULT DeviceBase::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL,
                                              IDirect3DSurface9** surface, HANDLE*) {
    if (surface == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *surface = nullptr;
    if (CheckFormatSupport(adapter_, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format) != D3D_OK ||
        MultiSampleQualityLevels(adapter_, format, multiSample) <= quality) {
        return D3DERR_INVALIDCALL;
    }
    Surface* made = nullptr;
    HRESULT hr = MakeSurface(this, SURFACE_DEPTHSTENCIL, width, height, format, D3DPOOL_DEFAULT, multiSample,
                             quality, false, false, &made);
    *surface = made;
    return hr;
}

HRESULT DeviceBase::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, HANDLE*) {
    if (surface == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *surface = nullptr;
    const FormatInfo* info = GetFormatInfo(format);
    // Depth formats have their own creation call, and the managed pool is not offered for
    // offscreen surfaces. A null format entry is tested first because the next test reads through
    // it.
    if (info == nullptr || info->depthBits != 0 || pool == D3DPOOL_MANAGED ||
        CheckFormatSupport(adapter_, 0, D3DRTYPE_SURFACE, format) != D3D_OK) {
        return D3DERR_INVALIDCALL;
    }
    Surface* made = nullptr;
    HRESULT hr = MakeSurface(this, SURFACE_OFFSCREEN, width, height, format, pool, D3DMULTISAMPLE_NONE, 0,
                             true, false, &made);
    *surface = made;
    return hr;
}

// Makes the surfaces the device itself owns from its presentation parameters: the back buffers
// and, if asked for, a depth buffer of the same size and multisampling. On failure it stops at
// once, and the back buffers made so far remain in backBuffers_.
HRESULT DeviceBase::CreateImplicitSurfaces() {
    // A back buffer count of 0 is treated as 1, so there is something to draw into.
    UINT count = std::max(1u, params_.BackBufferCount);
    for (UINT i = 0; i < count; ++i) {
        Surface* surface = nullptr;
        HRESULT hr = MakeSurface(this, SURFACE_BACKBUFFER, params_.BackBufferWidth, params_.BackBufferHeight,
                                 params_.BackBufferFormat, D3DPOOL_DEFAULT, params_.MultiSampleType,
                                 params_.MultiSampleQuality,
                                 (params_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, true, &surface);
        if (FAILED(hr)) {
            return hr;
        }
        backBuffers_.push_back(surface);
    }
    if (params_.EnableAutoDepthStencil) {
        return MakeSurface(this, SURFACE_DEPTHSTENCIL, params_.BackBufferWidth, params_.BackBufferHeight,
                           params_.AutoDepthStencilFormat, D3DPOOL_DEFAULT, params_.MultiSampleType,
                           params_.MultiSampleQuality, false, true, &autoDepthStencil_);
    }
    return D3D_OK;
}

// A vertex or index buffer of checked arguments.
template <class T>
static HRESULT MakeBuffer(DeviceBase* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          T** out) {
    auto* made = new T();
    made->data.size = length;
    made->data.usage = usage;
    made->data.pool = pool;
    made->data.format = format;
    made->data.memory.assign(length, 0);
    // Scratch buffers live in system memory alone. For the others the memory is already allocated
    // and zeroed when the backend is called.
    if (pool != D3DPOOL_SCRATCH && !device->BackendCreateBuffer(made->data)) {
        made->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    made->device = device;
    made->countsForReset = pool == D3DPOOL_DEFAULT;
    device->Register(made);
    *out = made;
    return D3D_OK;
}

HRESULT DeviceBase::CreateVertexBuffer(UINT length, DWORD usage, DWORD, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, HANDLE*) {
    if (buffer == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *buffer = nullptr;
    // PoolAllows accepts any usage in the default pool, so the target usages, which make no sense
    // for a buffer, are refused separately.
    if (length == 0 || !PoolAllows(pool, usage) ||
        (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0) {
        return D3DERR_INVALIDCALL;
    }
    VertexBuffer* made = nullptr;
    HRESULT hr = MakeBuffer(this, length, usage, D3DFMT_VERTEXDATA, pool, &made);
    *buffer = made;
    return hr;
}

HRESULT DeviceBase::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, HANDLE*) {
    if (buffer == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *buffer = nullptr;
    // Indices are 16 or 32 bits wide, and no other format is accepted. The length is in bytes, not
    // in indices.
    if (length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) || !PoolAllows(pool, usage) ||
        (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0) {
        return D3DERR_INVALIDCALL;
    }
    IndexBuffer* made = nullptr;
    HRESULT hr = MakeBuffer(this, length, usage, format, pool, &made);
    *buffer = made;
    return hr;
}

// Copies the elements up to the end marker, whose stream is 0xFF, checking each on the way. The
// marker is not stored; GetDeclaration adds it again.
HRESULT DeviceBase::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) {
    if (elements == nullptr || declaration == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *declaration = nullptr;
    std::vector<D3DVERTEXELEMENT9> list;
    for (UINT i = 0; elements[i].Stream != 0xFF; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        // The length test leaves room for the end marker, so at most MAXD3DDECLLENGTH - 1 elements
        // pass. It also bounds the loop when the marker is absent.
        if (i + 1 >= MAXD3DDECLLENGTH || e.Stream >= MAX_STREAMS || e.Type >= D3DDECLTYPE_UNUSED ||
            e.Usage > D3DDECLUSAGE_SAMPLE || e.UsageIndex >= 16) {
            return D3DERR_INVALIDCALL;
        }
        // Two elements with the same usage and index would make it unclear which one feeds a
        // shader input, so the pair must be unique. The scan is quadratic, but the list is short.
        for (const D3DVERTEXELEMENT9& other : list) {
            if (other.Usage == e.Usage && other.UsageIndex == e.UsageIndex) {
                return D3DERR_INVALIDCALL;
            }
        }
        list.push_back(e);
    }
    auto* made = new VertexDeclaration();
    made->elements = std::move(list);
    made->device = this;
    Register(made);
    *declaration = made;
    return D3D_OK;
}

// Checks a shader blob, stores it in both parsed and raw form and hands it to the backend. A
// shader for the wrong stage or a newer model than allowed is refused.
template <class T>
static HRESULT MakeShader(DeviceBase* device, const DWORD* function, std::uint8_t stage, UINT maxMajor,
                          UINT maxMinor, T** out) {
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = nullptr;
    // The interface passes no length, so the size has to be read from the data itself before it
    // can be parsed or copied.
    std::uint32_t size = ShaderBlob::PeekSize(function);
    ShaderBlob blob;
    // Versions are compared as major * 10 + minor, so 2.1 becomes 21 and passes a limit of 3.0,
    // which is 30.
    if (size == 0 || !ShaderBlob::Deserialize(function, size, blob) || blob.stage != stage ||
        UINT(blob.majorVersion) * 10 + blob.minorVersion > maxMajor * 10 + maxMinor) {
        return D3DERR_INVALIDCALL;
    }
    for (const ShaderRegisterRange& range : blob.constants) {
        // Each range must end within the constant block. Registers lie 16 bytes apart and the last
        // one takes only its own bytes: offset 32 with 4 registers of 12 bytes ends at 32 + 48 +
        // 12 = 92. The subtraction leaves a count of 0 at 0 instead of wrapping, and 64 bit sums
        // cannot overflow past the test.
        if (range.bytesPerRegister == 0 || range.bytesPerRegister > 16 ||
            range.registerSet > SHADER_REGISTER_FLOAT4 ||
            std::uint64_t(range.offset) + 16ull * (range.registerCount - (range.registerCount != 0)) +
                    range.bytesPerRegister >
                blob.constantBlockSize) {
            return D3DERR_INVALIDCALL;
        }
    }
    auto* made = new T();
    made->blob = std::move(blob);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(function);
    // The raw bytes are copied because Function must return them later, when the caller's array
    // may be gone.
    made->bytes.assign(bytes, bytes + size);
    // Set before the backend call so that the backend can already use the id. A failed creation
    // simply leaves a gap.
    made->id = nextShaderId++;
    if (!device->BackendCreateShader(*made)) {
        made->Release();
        return D3DERR_INVALIDCALL;
    }
    made->device = device;
    device->Register(made);
    *out = made;
    return D3D_OK;
}

// The highest shader model comes from the adapter only with hardware vertex processing; without
// that flag the limit is 3.0 whatever the adapter reports.
HRESULT DeviceBase::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
    DWORD version = adapter_.caps.VertexShaderVersion;
    UINT major = D3DSHADER_VERSION_MAJOR(version), minor = D3DSHADER_VERSION_MINOR(version);
    if ((behaviorFlags_ & D3DCREATE_HARDWARE_VERTEXPROCESSING) == 0) {
        major = 3; // software vertex processing runs every model
        minor = 0;
    }
    VertexShader* made = nullptr;
    HRESULT hr = MakeShader(this, function, SHADER_STAGE_VERTEX, major, minor, &made);
    if (shader != nullptr) {
        *shader = made;
    }
    return hr;
}

HRESULT DeviceBase::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
    DWORD version = adapter_.caps.PixelShaderVersion;
    // A version of 0 means the adapter runs no pixel shaders, so the call fails before the blob is
    // looked at, with the output cleared.
    if (version == 0) {
        if (shader != nullptr) {
            *shader = nullptr;
        }
        return D3DERR_INVALIDCALL;
    }
    PixelShader* made = nullptr;
    HRESULT hr = MakeShader(this, function, SHADER_STAGE_PIXEL, D3DSHADER_VERSION_MAJOR(version),
                            D3DSHADER_VERSION_MINOR(version), &made);
    if (shader != nullptr) {
        *shader = made;
    }
    return hr;
}

HRESULT DeviceBase::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
    // Occlusion queries are the one supported type. This is tested first because a null output
    // pointer is the platform's way to ask whether a type is supported, and D3D_OK then means yes
    // without creating anything.
    if (type != D3DQUERYTYPE_OCCLUSION) {
        return D3DERR_NOTAVAILABLE;
    }
    if (query == nullptr) {
        return D3D_OK;
    }
    *query = nullptr;
    auto* made = new QueryObject();
    made->type = type;
    if (!BackendCreateQuery(*made)) {
        // The device is not set yet, so this release frees the object without touching the backend
        // or the device's list.
        made->Release();
        return D3DERR_NOTAVAILABLE;
    }
    made->device = this;
    Register(made);
    *query = made;
    return D3D_OK;
}

} // namespace d3d9
