// The OpenGL device: window and context, GL objects behind the resources, render targets as
// framebuffer attachments, clear, present, copies and read-back, queries, gamma and cursor.
// The conventions: clip depth 0..1 and the first memory row at the top (glClipControl upper-left,
// zero-to-one), so render targets and textures share the platform's row order; the back buffer is a
// texture shown by a flipped blit.

#include "platform/d3d9/D3D9Window.h"
#include "platform/d3d9/GLLocal.h"

#include <algorithm>
#include <cstring>
#include <malloc.h>

namespace d3d9 {

namespace {

// Types other than cube and volume, plain surfaces included, fall to the 2D target. Creation,
// upload and read-back all ask here, so they agree on which GL calls fit an object.
GLenum TextureTarget(const TextureData& data) {
    switch (data.type) {
        case D3DRTYPE_CUBETEXTURE:
            return GL_TEXTURE_CUBE_MAP;
        case D3DRTYPE_VOLUMETEXTURE:
            return GL_TEXTURE_3D;
        default:
            return GL_TEXTURE_2D;
    }
}

// Unpacks a colour laid out as 0xAARRGGBB into the red, green, blue, alpha order GL clears take.
// For example 0x80FF4000 gives 1.0, 0.251, 0.0, 0.502. Alpha needs no mask, since the shift leaves
// just its eight bits.
void ColorToFloats(D3DCOLOR color, float out[4]) {
    out[0] = float((color >> 16) & 0xFF) / 255.0f;
    out[1] = float((color >> 8) & 0xFF) / 255.0f;
    out[2] = float(color & 0xFF) / 255.0f;
    out[3] = float(color >> 24) / 255.0f;
}

// A format without stencil bits must go to the plain depth point: a depth-only image on the
// combined point leaves the framebuffer incomplete. An unknown format is treated as depth-only.
GLenum DepthAttachment(const TextureData& data) {
    const FormatInfo* info = GetFormatInfo(data.format);
    return info != nullptr && info->stencilBits != 0 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

} // namespace

// Creates one buffer that stays mapped for the ring's whole life. Write then costs a memcpy, with
// fences instead of the driver keeping the CPU away from data the GPU still reads.
void StreamRing::Start() {
    GLint alignment = 256;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    // The preset 256 stands if the query writes nothing. The floor of 16 also keeps the divisor in
    // Write above zero.
    alignment_ = size_t(std::max(alignment, 16));
    glCreateBuffers(1, &buffer_);
    // The same flags go to the storage and to the mapping. Persistent lets the GPU read while the
    // pointer is held, and coherent makes the writes visible without an explicit flush.
    GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glNamedBufferStorage(buffer_, GLsizeiptr(SEGMENTS * SEGMENT_BYTES), nullptr, flags);
    mapped_ = static_cast<std::uint8_t*>(
        glMapNamedBufferRange(buffer_, 0, GLsizeiptr(SEGMENTS * SEGMENT_BYTES), flags));
    head_ = 0;
    segment_ = 0;
}

// Needs the context to be current. Clearing mapped_ makes a later Write return NONE until Start
// runs again.
void StreamRing::Stop() {
    for (GLsync& fence : fences_) {
        if (fence != nullptr) {
            glDeleteSync(fence);
            fence = nullptr;
        }
    }
    if (buffer_ != 0) {
        glUnmapNamedBuffer(buffer_);
        glDeleteBuffers(1, &buffer_);
    }
    buffer_ = 0;
    mapped_ = nullptr;
}

// Copies the bytes into the ring and returns their offset in the buffer, or NONE when the ring is
// stopped, the data is empty, or it exceeds one segment. A block is kept within one segment,
// because the fences guard whole segments.
size_t StreamRing::Write(const void* data, size_t bytes) {
    if (mapped_ == nullptr || bytes > SEGMENT_BYTES || bytes == 0) {
        return NONE;
    }
    // Rounds the head up to the alignment: with 256, a head at 300 gives (300 + 255) / 256 * 256 =
    // 512. A head already at 512 stays there.
    size_t offset = (head_ + alignment_ - 1) / alignment_ * alignment_;
    if (offset + bytes > (segment_ + 1) * SEGMENT_BYTES) {
        // On to the next quarter: fence what was drawn from this one, wait until the next is free.
        size_t next = (segment_ + 1) % SEGMENTS;
        // This slot is null here, since entering a segment deletes its fence, so no sync object is
        // lost. The fence must be made before the first write to the next segment, while the
        // commands issued so far are those that read this one.
        fences_[segment_] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (fences_[next] != nullptr) {
            // Each wait lasts up to one second (the timeout is in nanoseconds) and is repeated on
            // expiry. The flush bit makes sure the fence reaches the GPU, without which the wait
            // might not end.
            while (glClientWaitSync(fences_[next], GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000) ==
                   GL_TIMEOUT_EXPIRED) {
            }
            glDeleteSync(fences_[next]);
            fences_[next] = nullptr;
        }
        // The count changes each time a segment is reused, which marks offsets handed out earlier
        // in that segment as overwritten.
        ++epochs_[next];
        segment_ = next;
        offset = next * SEGMENT_BYTES;
    }
    std::memcpy(mapped_ + offset, data, bytes);
    head_ = offset + bytes;
    return offset;
}

// Keeps just the handle. The window lookup and all GL work wait for BackendStart, and until then
// MakeCurrent does nothing because context_ is null.
GLDevice::GLDevice(Direct3DBase* direct3D, DWORD behaviorFlags, HWND window)
    : DeviceBase(direct3D, behaviorFlags), windowHandle_(window) {}

// Called at the head of the methods that issue GL commands, so the switch is skipped when the
// context is already current on this thread.
void GLDevice::MakeCurrent() {
    if (context_ != nullptr && SDL_GL_GetCurrentContext() != context_) {
        SDL_GL_MakeCurrent(window_, context_);
    }
}

// Finds or makes the window, creates the context, then sets the fixed GL state and the helper
// objects. Zero back buffer sizes are filled in through params, so the caller sees the real ones.
// After a failure here BackendStop can still release a window made on the way, as it handles a
// null context.
HRESULT GLDevice::BackendStart(D3DPRESENT_PARAMETERS& params) {
    // The software rasteriser allocates and frees its vertex storage on every draw that changes
    // constants; with the default thresholds the heap is trimmed and faulted back in each time.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Blocks below 32 MiB now come from the heap instead of a mapping of their own, and the heap
    // keeps up to 256 MiB free at its top before giving memory back.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    window_ = LookUpWindow(windowHandle_);
    // SDL reads the GL attributes when a window or context is created, so this has to come before
    // both calls below.
    ApplyGLWindowAttributes();
    if (window_ == nullptr) {
        int width = params.BackBufferWidth != 0 ? int(params.BackBufferWidth) : 640;
        int height = params.BackBufferHeight != 0 ? int(params.BackBufferHeight) : 480;
        window_ = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_ == nullptr) {
            DebugLog(std::string("cannot create the device window: ") + SDL_GetError());
            return D3DERR_NOTAVAILABLE;
        }
        // Marks the window as ours to destroy. It also keeps this hidden window out of the
        // fullscreen, gamma and mouse-warp calls.
        ownWindow_ = true;
    }
    context_ = SDL_GL_CreateContext(window_);
    if (context_ == nullptr) {
        DebugLog(std::string("cannot create the OpenGL context: ") + SDL_GetError());
        return D3DERR_NOTAVAILABLE;
    }
    MakeCurrent();
    // Each dimension is filled on its own: a request of 0 by 720 on a 1280 by 800 drawable becomes
    // 1280 by 720. The floor of 1 avoids a zero-sized texture if the window reports no area.
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) {
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(window_, &width, &height);
        params.BackBufferWidth =
            params.BackBufferWidth != 0 ? params.BackBufferWidth : UINT(std::max(width, 1));
        params.BackBufferHeight =
            params.BackBufferHeight != 0 ? params.BackBufferHeight : UINT(std::max(height, 1));
    }
    // Any interval other than immediate becomes 1, so longer intervals also wait for a single
    // refresh.
    SDL_GL_SetSwapInterval(params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    if (!params.Windowed && !ownWindow_) {
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN);
    }
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Front faces are the ones clockwise on screen, as the platform sees them after its y flip.
    glFrontFace(GL_CW);
    // Image rows are tightly packed in memory. With GL's default alignment of 4, a row of three
    // 16-bit pixels (6 bytes) would be read as 8 and the following rows would shift.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Point size is taken from what the vertex shader writes, not from glPointSize.
    glEnable(GL_PROGRAM_POINT_SIZE);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glCreateFramebuffers(1, &drawFbo_);
    glCreateFramebuffers(1, &readFbo_);
    glCreateFramebuffers(1, &blitFbo_);
    glCreateVertexArrays(1, &vao_);
    GLuint buffers[2];
    glCreateBuffers(2, buffers);
    userVertexBuffer_ = buffers[0];
    userIndexBuffer_ = buffers[1];
    ring_.Start();
    // A new context starts with default state and new object names, so what the caches remember
    // from an earlier one must go. A stale match would skip a GL call that is needed.
    commonCache_ = fixedCache_ = vsCache_ = psCache_ = BlockCache();
    // The blocks only vertex programs read.
    for (BlockCache* cache : {&fixedCache_, &vsCache_}) {
        glCreateBuffers(1, &cache->buffer);
    }
    input_ = VertexInputCache();
    targets_ = TargetCache();
    raster_ = RasterCache();
    std::fill(std::begin(boundTextures_), std::end(boundTextures_), GLuint(0));
    std::fill(std::begin(samplerBound_), std::end(samplerBound_), false);
    for (SamplerCache& sampler : samplers_) {
        glCreateSamplers(1, &sampler.name);
    }
    return D3D_OK;
}

// Teardown runs in dependency order: GL objects while the context is current, then the context,
// then the window. A window that was looked up rather than created is left to its owner.
void GLDevice::BackendStop() {
    // Reached when BackendStart failed before it had a context; at most our own window is left to
    // release.
    if (context_ == nullptr) {
        if (ownWindow_ && window_ != nullptr) {
            SDL_DestroyWindow(window_);
        }
        return;
    }
    MakeCurrent();
    lastProgram_ = nullptr;
    for (auto& entry : programs_) {
        glDeleteProgram(entry.second.name);
    }
    for (auto& entry : fixedShaders_) {
        glDeleteShader(entry.second);
    }
    for (SamplerCache& sampler : samplers_) {
        glDeleteSamplers(1, &sampler.name);
    }
    GLuint buffers[] = {userVertexBuffer_, userIndexBuffer_};
    glDeleteBuffers(2, buffers);
    ring_.Stop();
    for (BlockCache* cache : {&fixedCache_, &vsCache_}) {
        glDeleteBuffers(1, &cache->buffer);
    }
    commonCache_ = fixedCache_ = vsCache_ = psCache_ = BlockCache();
    GLuint fbos[] = {drawFbo_, readFbo_, blitFbo_};
    glDeleteFramebuffers(3, fbos);
    glDeleteVertexArrays(1, &vao_);
    // The name may still be zero if nothing was presented, which GL ignores.
    glDeleteTextures(1, &frontTexture_);
    // The context is released from the thread before it is deleted.
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
    context_ = nullptr;
    if (cursor_ != nullptr) {
        SDL_FreeCursor(cursor_);
    }
    if (ownWindow_) {
        SDL_DestroyWindow(window_);
    }
    window_ = nullptr;
}

// Fits the window to new parameters while keeping the context and its objects. Our own window
// takes the requested size first, so that a size read back afterwards comes from the adjusted
// window.
HRESULT GLDevice::BackendResize(D3DPRESENT_PARAMETERS& params) {
    MakeCurrent();
    if (ownWindow_ && params.BackBufferWidth != 0 && params.BackBufferHeight != 0) {
        SDL_SetWindowSize(window_, int(params.BackBufferWidth), int(params.BackBufferHeight));
    }
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) {
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(window_, &width, &height);
        params.BackBufferWidth =
            params.BackBufferWidth != 0 ? params.BackBufferWidth : UINT(std::max(width, 1));
        params.BackBufferHeight =
            params.BackBufferHeight != 0 ? params.BackBufferHeight : UINT(std::max(height, 1));
    }
    // Handles both directions: 0 returns the window from fullscreen when the new parameters are
    // windowed.
    if (!ownWindow_) {
        SDL_SetWindowFullscreen(window_, params.Windowed ? 0 : SDL_WINDOW_FULLSCREEN);
    }
    SDL_GL_SetSwapInterval(params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    return D3D_OK;
}

// ---- Resource objects ---------------------------------------------------------------------------

bool GLDevice::BackendCreateTexture(TextureData& data) {
    // Storage is allocated here without contents; BackendUpload fills it level by level. A format
    // with no GL counterpart is refused before any object is made.
    GLFormat f;
    if (!ToGLFormat(data.format, f)) {
        return false;
    }
    MakeCurrent();
    // Drains errors left by earlier calls, so that the check after the allocation reports this
    // creation alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Standalone surfaces that are multisampled or hold depth become renderbuffers, which can be
    // attached and blitted but not sampled. A sample count of 0 gives ordinary single-sample
    // storage. Other images become textures with a fixed number of levels.
    if (data.type == D3DRTYPE_SURFACE && (data.samples != 0 || data.kind == SURFACE_DEPTHSTENCIL)) {
        glCreateRenderbuffers(1, &data.glRenderbuffer);
        glNamedRenderbufferStorageMultisample(data.glRenderbuffer, GLsizei(data.samples), f.internal,
                                              GLsizei(data.width), GLsizei(data.height));
    } else {
        GLenum target = TextureTarget(data);
        glCreateTextures(target, 1, &data.glTexture);
        if (target == GL_TEXTURE_3D) {
            glTextureStorage3D(data.glTexture, GLsizei(data.gpuLevels), f.internal, GLsizei(data.width),
                               GLsizei(data.height), GLsizei(data.depth));
        } else {
            glTextureStorage2D(data.glTexture, GLsizei(data.gpuLevels), f.internal, GLsizei(data.width),
                               GLsizei(data.height));
        }
        // The swizzle comes with the format and is set once on the texture, so sampling returns
        // the channels in the intended places without a shader change.
        glTextureParameteriv(data.glTexture, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
    }
    if (glGetError() != GL_NO_ERROR) {
        // The failed object still has a name, which this frees and resets to zero.
        BackendDestroyTexture(data);
        return false;
    }
    return true;
}

// One of the two names is normally zero, and GL ignores zero in both deletes. Resetting them makes
// a second call return at once.
void GLDevice::BackendDestroyTexture(TextureData& data) {
    if (data.glTexture == 0 && data.glRenderbuffer == 0) {
        return;
    }
    MakeCurrent();
    // Its names may come back for another image.
    targets_.valid = false;
    // GL unbinds a deleted texture from the current context, so a cached name would claim a
    // binding that is gone.
    std::fill(std::begin(boundTextures_), std::end(boundTextures_), GLuint(0));
    glDeleteTextures(1, &data.glTexture);
    glDeleteRenderbuffers(1, &data.glRenderbuffer);
    data.glTexture = 0;
    data.glRenderbuffer = 0;
}

// Sends the system-memory copy of one face and level to the texture. Renderbuffers have no texture
// name and return early.
void GLDevice::BackendUpload(TextureData& data, UINT face, UINT level) {
    GLFormat f;
    if (data.glTexture == 0 || !ToGLFormat(data.format, f)) {
        return;
    }
    MakeCurrent();
    const Image& image = data.At(face, level);
    GLsizei w = GLsizei(image.width), h = GLsizei(image.height), d = GLsizei(image.depth);
    const void* bits = image.memory.data();
    GLenum target = TextureTarget(data);
    if (f.compressed) {
        GLsizei size = GLsizei(image.memory.size());
        // The direct-access calls treat a cube map as six layers, so the face number goes in as
        // the z offset with a depth of 1.
        if (target == GL_TEXTURE_CUBE_MAP) {
            glCompressedTextureSubImage3D(data.glTexture, GLint(level), 0, 0, GLint(face), w, h, 1,
                                          f.internal, size, bits);
        } else {
            glCompressedTextureSubImage2D(data.glTexture, GLint(level), 0, 0, w, h, f.internal, size, bits);
        }
    } else if (target == GL_TEXTURE_CUBE_MAP) {
        glTextureSubImage3D(data.glTexture, GLint(level), 0, 0, GLint(face), w, h, 1, f.format, f.type, bits);
    } else if (target == GL_TEXTURE_3D) {
        glTextureSubImage3D(data.glTexture, GLint(level), 0, 0, 0, w, h, d, f.format, f.type, bits);
    } else {
        glTextureSubImage2D(data.glTexture, GLint(level), 0, 0, w, h, f.format, f.type, bits);
    }
}

// The reverse of BackendUpload, writing into the level's system memory. That memory must already
// have its full size, since its size is the limit passed to GL; BackendCursor resizes it first for
// this reason.
bool GLDevice::BackendDownload(TextureData& data, UINT face, UINT level) {
    GLFormat f;
    if (data.glTexture == 0 || !ToGLFormat(data.format, f)) {
        return false;
    }
    MakeCurrent();
    Image& image = data.At(face, level);
    GLsizei w = GLsizei(image.width), h = GLsizei(image.height), d = GLsizei(image.depth);
    GLsizei size = GLsizei(image.memory.size());
    GLenum target = TextureTarget(data);
    // A cube map reads one layer, so face 3 means z = 3 and depth 1. A volume starts at slice 0
    // and reads all its slices.
    GLint z = target == GL_TEXTURE_CUBE_MAP ? GLint(face) : 0;
    GLsizei depth = target == GL_TEXTURE_3D ? d : 1;
    if (f.compressed) {
        glGetCompressedTextureSubImage(data.glTexture, GLint(level), 0, 0, z, w, h, depth, size,
                                       image.memory.data());
    } else {
        glGetTextureSubImage(data.glTexture, GLint(level), 0, 0, z, w, h, depth, f.format, f.type, size,
                             image.memory.data());
    }
    return glGetError() == GL_NO_ERROR;
}

// Moves the most detailed level that sampling may use: with lod 2, levels 0 and 1 stay in memory
// but are not sampled.
void GLDevice::BackendSetLOD(TextureData& data) {
    if (data.glTexture != 0) {
        MakeCurrent();
        glTextureParameteri(data.glTexture, GL_TEXTURE_BASE_LEVEL, GLint(data.lod));
    }
}

void GLDevice::BackendGenerateMips(TextureData& data) {
    if (data.glTexture != 0 && data.gpuLevels > 1) {
        MakeCurrent();
        glGenerateTextureMipmap(data.glTexture);
    }
}

// Fills the store from the system copy at creation, so both start equal and BackendUploadBuffer
// has just the changed ranges to send. The usage flag is a hint to the driver, not a limit on
// later writes.
bool GLDevice::BackendCreateBuffer(BufferData& data) {
    MakeCurrent();
    glCreateBuffers(1, &data.glBuffer);
    glNamedBufferData(data.glBuffer, GLsizeiptr(data.size), data.memory.data(),
                      (data.usage & D3DUSAGE_DYNAMIC) != 0 ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    return glGetError() == GL_NO_ERROR;
}

// Zeroing the name at the end turns a second destroy, or a later upload, into a no-op.
void GLDevice::BackendDestroyBuffer(BufferData& data) {
    if (data.glBuffer != 0) {
        MakeCurrent();
        // The name may come back for another buffer: forget where it was bound.
        for (VertexInputCache::Stream& stream : input_.streams) {
            if (stream.buffer == data.glBuffer) {
                stream.buffer = 0;
            }
        }
        if (input_.elementBuffer == data.glBuffer) {
            input_.elementBuffer = 0;
        }
        glDeleteBuffers(1, &data.glBuffer);
        data.glBuffer = 0;
    }
}

// The offset applies to both sides: bytes are taken from that place in the system copy and written
// to the same place in the GL buffer.
void GLDevice::BackendUploadBuffer(BufferData& data, UINT offset, UINT size) {
    if (data.glBuffer == 0) {
        return;
    }
    MakeCurrent();
    const std::uint8_t* bytes = data.memory.data() + offset;
    if ((data.usage & D3DUSAGE_DYNAMIC) != 0 && (data.lockFlags & D3DLOCK_NOOVERWRITE) != 0) {
        // The caller promises pending draws do not read this range: no need to wait for them.
        void* mapped =
            glMapNamedBufferRange(data.glBuffer, GLintptr(offset), GLsizeiptr(size),
                                  GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
        // If the map fails, control falls through to the ordinary upload below, so the data still
        // arrives.
        if (mapped != nullptr) {
            std::memcpy(mapped, bytes, size);
            glUnmapNamedBuffer(data.glBuffer);
            return;
        }
    }
    // DISCARD included: the GL orders the write after the draws already issued, and the same store is
    // cheaper to the software rasteriser than a fresh one (an allocation and its page faults each time).
    glNamedBufferSubData(data.glBuffer, GLintptr(offset), GLsizeiptr(size), bytes);
}

// Wraps the translated source and compiles it; linking is left for later. The pixel wrapper takes
// the whole blob, while the vertex wrapper needs just the text.
bool GLDevice::BackendCreateShader(ShaderObject& shader) {
    MakeCurrent();
    std::string source;
    if (shader.blob.stage == SHADER_STAGE_VERTEX) {
        source = WrapVertexSource(shader.blob.glsl);
    } else {
        source = WrapPixelSource(shader.blob);
    }
    if (source.empty()) {
        DebugLog("shader without \"void main()\"");
        return false;
    }
    shader.glShader = CompileShader(
        shader.blob.stage == SHADER_STAGE_VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, source, "shader");
    return shader.glShader != 0;
}

void GLDevice::BackendDestroyShader(ShaderObject& shader) {
    if (shader.glShader == 0) {
        return;
    }
    MakeCurrent();
    // Programs made with this shader are dropped with it.
    input_.program = nullptr;
    // Both pointers are cleared before the loop, since they may refer to an entry it erases.
    lastProgram_ = nullptr;
    bool vertex = shader.blob.stage == SHADER_STAGE_VERTEX;
    for (auto it = programs_.begin(); it != programs_.end();) {
        // Programs are matched by the shader's id on the side of its own stage, so a vertex shader
        // is compared with vsId and a pixel shader with psId.
        if ((vertex ? it->second.vsId : it->second.psId) == shader.id) {
            glDeleteProgram(it->second.name);
            // Erasing returns the next entry, which is why the loop header has no step of its own.
            it = programs_.erase(it);
        } else {
            ++it;
        }
    }
    glDeleteShader(shader.glShader);
    shader.glShader = 0;
    // A zero entry holds no compiled variant. Those that exist are separate GL shaders and must be
    // deleted one by one.
    for (std::uint32_t& variant : shader.glFogShaders) {
        if (variant != 0) {
            glDeleteShader(variant);
            variant = 0;
        }
    }
}

// Returns the shader name, or 0 after logging the compiler's message and deleting the object, so a
// caller has nothing to clean up. The message is cut to fit the 2048-byte buffer.
GLuint GLDevice::CompileShader(GLenum stage, const std::string& source, const char* what) {
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = "";
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        DebugLog(std::string(what) + " does not compile: " + log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool GLDevice::BackendCreateQuery(QueryObject& query) {
    MakeCurrent();
    glCreateQueries(GL_SAMPLES_PASSED, 1, &query.glQuery);
    return query.glQuery != 0;
}

// A running query is ended first, so activeQuery_ does not keep a name that GL may hand out again.
void GLDevice::BackendDestroyQuery(QueryObject& query) {
    if (query.glQuery == 0) {
        return;
    }
    MakeCurrent();
    if (activeQuery_ == query.glQuery) {
        glEndQuery(GL_SAMPLES_PASSED);
        activeQuery_ = 0;
    }
    glDeleteQueries(1, &query.glQuery);
    query.glQuery = 0;
}

// GL allows one running samples-passed query at a time, and activeQuery_ holds its name. Each path
// ends whatever is running before it starts another, because a second begin would be a GL error.
void GLDevice::BackendIssueQuery(QueryObject& query, DWORD flags) {
    MakeCurrent();
    if (flags == D3DISSUE_BEGIN) {
        if (activeQuery_ != 0) {
            // The query that was running stops here and keeps the count it had reached.
            glEndQuery(GL_SAMPLES_PASSED);
        }
        glBeginQuery(GL_SAMPLES_PASSED, query.glQuery);
        activeQuery_ = query.glQuery;
    } else if (activeQuery_ == query.glQuery) {
        glEndQuery(GL_SAMPLES_PASSED);
        activeQuery_ = 0;
    } else {
        // An end without a begin counts nothing.
        if (activeQuery_ != 0) {
            glEndQuery(GL_SAMPLES_PASSED);
            activeQuery_ = 0;
        }
        glBeginQuery(GL_SAMPLES_PASSED, query.glQuery);
        glEndQuery(GL_SAMPLES_PASSED);
    }
}

// Without the flush this polls and returns S_FALSE until the count is ready. With it, glFinish
// waits for all issued commands, so the ended query has its result.
HRESULT GLDevice::BackendQueryResult(QueryObject& query, bool flush) {
    MakeCurrent();
    if (flush) {
        glFinish();
    }
    GLuint available = 0;
    glGetQueryObjectuiv(query.glQuery, GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) {
        return S_FALSE;
    }
    GLuint count = 0;
    glGetQueryObjectuiv(query.glQuery, GL_QUERY_RESULT, &count);
    query.result = count;
    return S_OK;
}

// ---- Targets, clear, present, copies ------------------------------------------------------------

void GLDevice::Attach(GLuint fbo, GLenum attachment, Surface* surface) {
    // A null surface detaches whatever is at the point, texture or renderbuffer. Callers use this
    // to empty a slot.
    if (surface == nullptr) {
        glNamedFramebufferTexture(fbo, attachment, 0, 0);
        return;
    }
    TextureData& data = surface->Data();
    if (data.glRenderbuffer != 0) {
        glNamedFramebufferRenderbuffer(fbo, attachment, GL_RENDERBUFFER, data.glRenderbuffer);
    } else if (data.type == D3DRTYPE_CUBETEXTURE) {
        // Attaching the cube map as a whole would make all six faces a layered target, so the
        // single face is picked as a layer.
        glNamedFramebufferTextureLayer(fbo, attachment, data.glTexture, GLint(surface->level),
                                       GLint(surface->face));
    } else {
        glNamedFramebufferTexture(fbo, attachment, data.glTexture, GLint(surface->level));
    }
}

// Describes the wanted targets by GL name, level and face, and rebuilds drawFbo_ when they differ
// from the cached ones. Returns whether the framebuffer is complete; callers must not draw or
// clear on false.
bool GLDevice::BindTargets() {
    auto describe = [](Surface* surface) {
        TargetCache::Image image;
        if (surface != nullptr) {
            const TextureData& data = surface->Data();
            image = {data.glTexture, data.glRenderbuffer, surface->level, surface->face};
        }
        return image;
    };
    TargetCache wanted;
    for (UINT i = 0; i < MAX_RENDER_TARGETS; ++i) {
        wanted.colors[i] = describe(renderTargets_[i]);
    }
    wanted.depth = describe(depthStencil_);
    // The descriptions are compared byte by byte. A member added to Image that leaves padding
    // could make equal targets look different and force a rebuild on each call.
    if (!targets_.valid || std::memcmp(&wanted.colors, &targets_.colors, sizeof(wanted.colors)) != 0 ||
        std::memcmp(&wanted.depth, &targets_.depth, sizeof(wanted.depth)) != 0) {
        GLenum buffers[MAX_RENDER_TARGETS];
        for (UINT i = 0; i < MAX_RENDER_TARGETS; ++i) {
            Attach(drawFbo_, GL_COLOR_ATTACHMENT0 + i, renderTargets_[i]);
            // An empty slot gets GL_NONE but keeps its index, so output i still belongs to render
            // target i.
            buffers[i] = renderTargets_[i] != nullptr ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        }
        // Empties depth and stencil together first. Otherwise, going from a depth-stencil surface
        // to a depth-only one would leave the old stencil attached.
        glNamedFramebufferTexture(drawFbo_, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
        if (depthStencil_ != nullptr) {
            Attach(drawFbo_, DepthAttachment(depthStencil_->Data()), depthStencil_);
        }
        glNamedFramebufferDrawBuffers(drawFbo_, MAX_RENDER_TARGETS, buffers);
        // The check runs when the attachments change, and its result is cached with them, so an
        // incomplete set keeps returning false without being checked again.
        wanted.complete =
            glCheckNamedFramebufferStatus(drawFbo_, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        wanted.valid = true;
        targets_ = wanted;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
    return targets_.complete;
}

HRESULT GLDevice::BackendClear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                               DWORD stencil) {
    MakeCurrent();
    // The masks and scissor set below differ from what raster_ remembers, so the cached state is
    // dropped.
    raster_.valid = false;
    if (!BindTargets()) {
        return D3DERR_INVALIDCALL;
    }
    // The cleared area is the viewport, cut by the scissor if enabled, then by each rectangle. A
    // 640 by 480 viewport with scissor (100, 50, 800, 300) gives (100, 50, 640, 300); the
    // rectangle (600, 0, 700, 100) then leaves (600, 50, 640, 100).
    RECT area{LONG(viewport_.X), LONG(viewport_.Y), LONG(viewport_.X + viewport_.Width),
              LONG(viewport_.Y + viewport_.Height)};
    if (renderStates_[D3DRS_SCISSORTESTENABLE]) {
        area = {std::max(area.left, scissor_.left), std::max(area.top, scissor_.top),
                std::min(area.right, scissor_.right), std::min(area.bottom, scissor_.bottom)};
    }
    // GL clears obey the write masks, so a mask left by an earlier draw would keep channels, depth
    // or stencil bits from being cleared.
    for (UINT i = 0; i < MAX_RENDER_TARGETS; ++i) {
        glColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glEnable(GL_SCISSOR_TEST);
    float c[4];
    ColorToFloats(color, c);
    z = std::clamp(z, 0.0f, 1.0f);
    GLint s = GLint(stencil & 0xFF);
    // With a count of zero the loop runs once over the whole area and does not read rects, which
    // may then be null.
    UINT pieces = count == 0 ? 1 : count;
    for (UINT p = 0; p < pieces; ++p) {
        RECT r = area;
        if (count != 0) {
            r = {std::max(r.left, rects[p].left), std::max(r.top, rects[p].top),
                 std::min(r.right, rects[p].right), std::min(r.bottom, rects[p].bottom)};
        }
        // An empty intersection is skipped, as glScissor rejects a negative width or height.
        if (r.right <= r.left || r.bottom <= r.top) {
            continue;
        }
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if ((flags & D3DCLEAR_TARGET) != 0) {
            for (UINT i = 0; i < MAX_RENDER_TARGETS; ++i) {
                if (renderTargets_[i] != nullptr) {
                    // The index counts draw buffers, which BindTargets sets up to match the render
                    // target slots.
                    glClearBufferfv(GL_COLOR, GLint(i), c);
                }
            }
        }
        bool depth = (flags & D3DCLEAR_ZBUFFER) != 0, stencilToo = (flags & D3DCLEAR_STENCIL) != 0;
        // Both parts go in one call when both are asked for. The separate calls leave the other
        // part as it was.
        if (depth && stencilToo) {
            glClearBufferfi(GL_DEPTH_STENCIL, 0, z, s);
        } else if (depth) {
            glClearBufferfv(GL_DEPTH, 0, &z);
        } else if (stencilToo) {
            glClearBufferiv(GL_STENCIL, 0, &s);
        }
    }
    MarkTargetsWritten(renderTargets_);
    return D3D_OK;
}

// Copies through readFbo_ and blitFbo_, so the attachments of drawFbo_ and the cache that
// describes them stay untouched. The mask chooses colour or depth for both sides; depth masks need
// GL_NEAREST.
void GLDevice::Blit(Surface& source, const RECT& s, Surface& dest, const RECT& d, GLbitfield mask,
                    GLenum filter) {
    raster_.valid = false;
    bool color = (mask & GL_COLOR_BUFFER_BIT) != 0;
    GLenum srcAttachment = color ? GL_COLOR_ATTACHMENT0 : DepthAttachment(source.Data());
    GLenum dstAttachment = color ? GL_COLOR_ATTACHMENT0 : DepthAttachment(dest.Data());
    // The scissor also cuts blits, so one left from a draw would clip the copy.
    glDisable(GL_SCISSOR_TEST);
    // Both framebuffers are shared with other copies. An image left over from the last use,
    // perhaps with another sample count, could make them incomplete.
    glNamedFramebufferTexture(readFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
    glNamedFramebufferTexture(readFbo_, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    glNamedFramebufferTexture(blitFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
    glNamedFramebufferTexture(blitFbo_, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    Attach(readFbo_, srcAttachment, &source);
    Attach(blitFbo_, dstAttachment, &dest);
    // A depth copy has no colour attachment, so both colour buffers are turned off.
    glNamedFramebufferReadBuffer(readFbo_, color ? GL_COLOR_ATTACHMENT0 : GL_NONE);
    glNamedFramebufferDrawBuffer(blitFbo_, color ? GL_COLOR_ATTACHMENT0 : GL_NONE);
    // For example, 800 by 600 to 400 by 300 differs in size, so a multisampled source takes the
    // two-step path. Single-sample sources scale in one blit.
    bool sameSize = s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top;
    if (source.Data().samples != 0 && !sameSize) {
        // Resolve first: a multisampled source only copies at its own size.
        GLFormat f;
        ToGLFormat(source.Data().format, f);
        GLuint temp = 0, tempFbo = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &temp);
        // The temporary has the full size of the source level, so the source rectangle is valid in
        // it without moving.
        glTextureStorage2D(temp, 1, f.internal, GLsizei(source.Img().width), GLsizei(source.Img().height));
        glCreateFramebuffers(1, &tempFbo);
        glNamedFramebufferTexture(tempFbo, srcAttachment, temp, 0);
        glNamedFramebufferDrawBuffer(tempFbo, color ? GL_COLOR_ATTACHMENT0 : GL_NONE);
        glNamedFramebufferReadBuffer(tempFbo, color ? GL_COLOR_ATTACHMENT0 : GL_NONE);
        // The first blit keeps size and position and just resolves the samples; the second does
        // the scaling with the caller's filter.
        glBlitNamedFramebuffer(readFbo_, tempFbo, s.left, s.top, s.right, s.bottom, s.left, s.top, s.right,
                               s.bottom, mask, GL_NEAREST);
        glBlitNamedFramebuffer(tempFbo, blitFbo_, s.left, s.top, s.right, s.bottom, d.left, d.top, d.right,
                               d.bottom, mask, filter);
        glDeleteFramebuffers(1, &tempFbo);
        glDeleteTextures(1, &temp);
    } else {
        glBlitNamedFramebuffer(readFbo_, blitFbo_, s.left, s.top, s.right, s.bottom, d.left, d.top, d.right,
                               d.bottom, mask, filter);
    }
}

HRESULT GLDevice::BackendStretchRect(Surface& source, const RECT& s, Surface& dest, const RECT& d,
                                     D3DTEXTUREFILTERTYPE filter) {
    MakeCurrent();
    // Both surfaces need a GL object, either kind; one that lives in system memory alone is
    // refused.
    if ((source.Data().glTexture == 0 && source.Data().glRenderbuffer == 0) ||
        (dest.Data().glTexture == 0 && dest.Data().glRenderbuffer == 0)) {
        return D3DERR_INVALIDCALL;
    }
    bool depth = source.Data().IsDepth();
    GLbitfield mask = GL_COLOR_BUFFER_BIT;
    if (depth) {
        mask = GL_DEPTH_BUFFER_BIT;
        // Stencil travels along when the source format has it.
        if (DepthAttachment(source.Data()) == GL_DEPTH_STENCIL_ATTACHMENT) {
            mask |= GL_STENCIL_BUFFER_BIT;
        }
    }
    // GL accepts linear filtering for colour alone, so depth copies use nearest whatever the
    // caller asked for.
    Blit(source, s, dest, d, mask, !depth && filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    return D3D_OK;
}

// Clears through blitFbo_, so a surface can be filled without being a render target and without
// changing the cached targets.
HRESULT GLDevice::BackendColorFill(Surface& surface, const RECT& rect, D3DCOLOR color) {
    MakeCurrent();
    raster_.valid = false;
    if (surface.Data().glTexture == 0 && surface.Data().glRenderbuffer == 0) {
        return D3DERR_INVALIDCALL;
    }
    // A depth image left by an earlier blit might not fit this surface, so it is detached.
    glNamedFramebufferTexture(blitFbo_, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    Attach(blitFbo_, GL_COLOR_ATTACHMENT0, &surface);
    glNamedFramebufferDrawBuffer(blitFbo_, GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, blitFbo_);
    glEnable(GL_SCISSOR_TEST);
    // GL takes a corner and a size: (10, 20, 110, 70) becomes 100 by 50 at (10, 20).
    glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    float c[4];
    ColorToFloats(color, c);
    glClearBufferfv(GL_COLOR, 0, c);
    // Puts the drawing framebuffer back, so later commands do not land in the filled surface.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
    return D3D_OK;
}

// Shows the first back buffer and keeps the presented image in frontTexture_ for
// BackendFrontBuffer. Either the two textures trade places, or the image is copied to the front
// texture and shown from there.
HRESULT GLDevice::BackendPresent() {
    MakeCurrent();
    raster_.valid = false;
    Surface* back = backBuffers_[0];
    TextureData& backData = back->Data();
    UINT width = back->Img().width, height = back->Img().height;
    GLint w = GLint(width), h = GLint(height);
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    // Equal sizes need no filtering; otherwise the image is stretched to the window with linear
    // filtering.
    GLenum windowFilter = dw == w && dh == h ? GL_NEAREST : GL_LINEAR;
    GLFormat format;
    // Trading needs a single-sample texture, and a swap effect other than COPY, which must keep
    // the back buffer's content. ToGLFormat runs last, so format is filled whenever exchange is
    // true.
    bool exchange = backData.glTexture != 0 && backData.glRenderbuffer == 0 && backData.samples == 0 &&
                    params_.SwapEffect != D3DSWAPEFFECT_COPY && ToGLFormat(backData.format, format);
    // In a trade the front texture becomes the next back buffer, so it must have the same internal
    // format. A plain copy can use RGBA8.
    GLenum frontFormat = exchange ? format.internal : GL_RGBA8;
    if (frontTexture_ == 0 || frontWidth_ != width || frontHeight_ != height || frontFormat_ != frontFormat) {
        glDeleteTextures(1, &frontTexture_);
        glCreateTextures(GL_TEXTURE_2D, 1, &frontTexture_);
        glTextureStorage2D(frontTexture_, 1, frontFormat, GLsizei(width), GLsizei(height));
        frontWidth_ = width;
        frontHeight_ = height;
        frontFormat_ = frontFormat;
    }
    glDisable(GL_SCISSOR_TEST);
    glNamedFramebufferTexture(readFbo_, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    Attach(readFbo_, GL_COLOR_ATTACHMENT0, back);
    glNamedFramebufferReadBuffer(readFbo_, GL_COLOR_ATTACHMENT0);
    if (exchange) {
        // One copy, flipped to the window's bottom-up rows; the presented image then becomes the
        // front buffer and the old front the next back buffer (whose content DISCARD leaves open).
        glBlitNamedFramebuffer(readFbo_, 0, 0, 0, w, h, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT, windowFilter);
        // Only the names move. BindTargets then finds another name in the slot and attaches the
        // new texture before the next draw.
        std::swap(backData.glTexture, frontTexture_);
        // The system copy belonged to the image just shown, not to the texture now behind the
        // surface.
        back->Img().memoryValid = false;
    } else {
        glNamedFramebufferTexture(blitFbo_, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
        glNamedFramebufferTexture(blitFbo_, GL_COLOR_ATTACHMENT0, frontTexture_, 0);
        glNamedFramebufferDrawBuffer(blitFbo_, GL_COLOR_ATTACHMENT0);
        // Copies at the same size, which also resolves a multisampled back buffer. The stretch to
        // the window then reads the single-sample front texture.
        glBlitNamedFramebuffer(readFbo_, blitFbo_, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glNamedFramebufferReadBuffer(blitFbo_, GL_COLOR_ATTACHMENT0);
        // The destination's y runs from dh down to 0, so the first row lands at the top of the
        // window: with equal heights of 720, row 0 goes to GL row 719.
        glBlitNamedFramebuffer(blitFbo_, 0, 0, 0, w, h, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT, windowFilter);
    }
    SDL_GL_SwapWindow(window_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
    return D3D_OK;
}

// Copies the last presented image to a surface of four bytes per pixel whose memory is already
// allocated. Clearing first leaves black where nothing was presented or the surface is larger than
// the front image.
HRESULT GLDevice::BackendFrontBuffer(Surface& dest) {
    Image& image = dest.Img();
    std::fill(image.memory.begin(), image.memory.end(), std::uint8_t(0));
    if (frontTexture_ == 0) {
        return D3D_OK;
    }
    MakeCurrent();
    std::vector<std::uint8_t> pixels(size_t(frontWidth_) * frontHeight_ * 4);
    glGetTextureImage(frontTexture_, 0, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
    // Copies the overlap row by row because the widths may differ: a 640 by 480 front in an 800 by
    // 600 surface fills 640 pixels of the first 480 rows, stepping 3200 bytes in the surface and
    // 2560 in the source.
    UINT rows = std::min(frontHeight_, image.height), columns = std::min(frontWidth_, image.width);
    for (UINT y = 0; y < rows; ++y) {
        std::memcpy(&image.memory[size_t(y) * image.width * 4], &pixels[size_t(y) * frontWidth_ * 4],
                    size_t(columns) * 4);
    }
    return D3D_OK;
}

// The ramp goes to a window supplied by the application; our own hidden window is skipped.
void GLDevice::BackendGamma(const D3DGAMMARAMP& ramp) {
    if (!ownWindow_ && window_ != nullptr) {
        SDL_SetWindowGammaRamp(window_, ramp.red, ramp.green, ramp.blue);
    }
}

// Serves three requests, told apart by the arguments: show of 0 or more sets visibility, a null
// image moves the pointer, and anything else installs a new cursor image.
HRESULT GLDevice::BackendCursor(UINT xHot, UINT yHot, Surface* image, int x, int y, int show) {
    if (show >= 0) {
        SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
        return D3D_OK;
    }
    if (image == nullptr) {
        if (!ownWindow_ && window_ != nullptr) {
            // Windowed positions are screen coordinates, while fullscreen ones are relative to the
            // window.
            if (params_.Windowed) {
                SDL_WarpMouseGlobal(x, y);
            } else {
                SDL_WarpMouseInWindow(window_, x, y);
            }
        }
        return D3D_OK;
    }
    Image& pixels = image->Img();
    // The image may exist only in the GL texture. The memory is sized first because
    // BackendDownload writes into what is there.
    if (!pixels.memoryValid) {
        pixels.memory.resize(size_t(pixels.width) * pixels.height * 4);
        if (!BackendDownload(image->Data(), image->face, image->level)) {
            return D3DERR_INVALIDCALL;
        }
    }
    // The SDL surface borrows the pixel memory instead of copying it, so that memory must stay
    // unchanged until the cursor has been made.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels.memory.data(), int(pixels.width), int(pixels.height), 32,
                                           int(pixels.width * 4), SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // The colour cursor holds its own copy of the image, so the surface can go at once, on failure
    // too.
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, int(xHot), int(yHot));
    SDL_FreeSurface(surface);
    if (cursor == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // The new cursor is set before the old one is freed, so the active cursor is not the one being
    // destroyed. The earlier failure returns leave the old cursor in use.
    SDL_SetCursor(cursor);
    if (cursor_ != nullptr) {
        SDL_FreeCursor(cursor_);
    }
    cursor_ = cursor;
    return D3D_OK;
}

} // namespace d3d9
