/*
 * Builds ".KXT" texture files as strings from structs that a test fills in. There are two Build
 * functions, one for version 2 and one for versions 0 and 1; both start with Header, append their
 * fields through the Put functions and store the CRC as the last step. The sizes and counts in the
 * structs are written as given, so a test can describe a texture that does not match its bytes. A
 * test that changes a finished file calls StoreCrc with a new CrcOf to make the check pass again.
 */
#pragma once
// Test support: ".KXT" texture files built in memory, versions 0, 1 and 2, with their CRC.

#include "render/VideoDevice.h"
#include "render/VideoResource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kxt {

// The Put functions append without padding, so offsets are plain sums of the field sizes.
inline void PutU8(std::string& out, std::uint8_t v) {
    out.push_back(static_cast<char>(v));
}

inline void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, the order ReadU32At expects.
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

inline void PutF32(std::string& out, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    PutU32(out, bits);
}

// `count` bytes of a pattern that starts at `seed`.
inline std::string Pattern(std::size_t count, std::uint8_t seed = 1) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        // Steps by 7 and wraps at 256: seed 1 gives 1, 8, 15, 22. As 7 and 256 have no common
        // factor, the pattern repeats only after 256 bytes, so shifted data shows up.
        bytes[i] = static_cast<char>(seed + i * 7);
    }
    return bytes;
}

inline std::uint32_t ReadU32At(const std::string& file, std::size_t offset) {
    std::uint32_t v = 0;
    // Starts at the highest byte, the last of the four. The cast to unsigned keeps a byte of 0x80
    // or more from spreading its sign over the bits above. `offset + 3` must lie inside the file.
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<std::uint8_t>(file[offset + static_cast<std::size_t>(i)]);
    }
    return v;
}

inline std::uint32_t CrcOf(const std::string& file) {
    // The sum starts at byte 16, so the file needs at least 16 bytes; a shorter one would give a
    // negative length.
    return ComputeTextureCrc(file.data() + 16, static_cast<std::int32_t>(file.size()) - 16);
}

// Stores the file's own CRC, or `crc` when given.
inline void StoreCrc(std::string& file, std::uint32_t crc) {
    // Overwrites bytes 7 to 10, after the 3-byte tag and the version. They lie ahead of the range
    // CrcOf sums, so storing the CRC does not change it.
    for (int i = 0; i < 4; ++i) {
        file[7 + static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
}

inline std::string Header(std::uint32_t version) {
    std::string out = "KX2";
    PutU32(out, version);
    PutU32(out, 0); // CRC, stored last
    return out;
}

// Nothing compares `bytes` with the size. At four bytes a pixel, a 4 x 4 level needs 64 bytes and
// a 2 x 2 level 16.
struct Level2 {
    std::uint32_t width = 0; // stored for levels after the first
    std::uint32_t height = 0;
    std::string bytes;
};

struct Version2 {
    float lodBias = 0.5f;
    std::uint32_t imageWidth = 4;
    std::uint32_t imageHeight = 4;
    std::uint8_t formatCode = 0;
    std::uint32_t allocWidth = 4;
    std::uint32_t allocHeight = 4;
    std::vector<Level2> levels;
};

inline std::string Build(const Version2& t) {
    std::string out = Header(2);
    PutF32(out, t.lodBias);
    PutU32(out, 0xAAAAAAAAu);
    PutU32(out, t.imageWidth);
    PutU32(out, t.imageHeight);
    PutU32(out, 0xBBBBBBBBu);
    PutU8(out, t.formatCode);
    PutU32(out, static_cast<std::uint32_t>(t.levels.size()));
    PutU32(out, t.allocWidth);
    PutU32(out, t.allocHeight);
    // The first level's count starts at byte 44, after 11 bytes of header and 33 of fields. Later
    // levels have 8 bytes of width and height in front of theirs. Levels of 64, 16 and 4 bytes
    // make a file of 44 + 68 + 28 + 16 = 156 bytes.
    for (std::size_t i = 0; i < t.levels.size(); ++i) {
        if (i > 0) {
            PutU32(out, t.levels[i].width);
            PutU32(out, t.levels[i].height);
        }
        PutU32(out, static_cast<std::uint32_t>(t.levels[i].bytes.size()));
        out += t.levels[i].bytes;
    }
    // Has to come last, as the sum runs to the end of the file.
    StoreCrc(out, CrcOf(out));
    return out;
}

struct Block {
    TextureDesc description;
    std::uint8_t address[3] = {1, 1, 1};
    float lodBias = 0.0f;
    // Face by face, level by level.
    std::vector<std::string> levels;
};

struct Frame {
    std::uint32_t index = 0;
    float duration = 0.0f;
};

struct Version01 {
    std::uint32_t version = 1;
    std::vector<Block> blocks;
    std::vector<Frame> frames; // written for version 1 with a block count other than 1
    std::uint32_t loopStart = 0;
    // The value also decides whether the frames are written, so a false count changes the layout
    // behind the blocks as well.
    std::uint32_t storedCount = 0xFFFFFFFFu; // the texture count written; all ones: the blocks' count
};

inline std::string Build(const Version01& t) {
    std::string out = Header(t.version);
    PutU32(out, 0xCCCCCCCCu);
    const auto count =
        t.storedCount != 0xFFFFFFFFu ? t.storedCount : static_cast<std::uint32_t>(t.blocks.size());
    // Version 0 has no count field, yet every block given is still written.
    if (t.version == 1) {
        PutU32(out, count);
    }
    for (const Block& block : t.blocks) {
        const TextureDesc& d = block.description;
        // Seven numbers, seven single bytes and the bias: 39 bytes in front of a block's first
        // level.
        for (std::uint32_t v : {static_cast<std::uint32_t>(d.format), d.type, d.width, d.height,
                                d.textureWidth, d.textureHeight, d.mipLevels}) {
            PutU32(out, v);
        }
        for (std::uint8_t v : {d.dynamic, d.renderTarget, d.autoMipmaps, d.pad, block.address[0],
                               block.address[1], block.address[2]}) {
            PutU8(out, v);
        }
        PutF32(out, block.lodBias);
        // The number of levels is not stored here; a reader has only the description to go by, so
        // `levels` must hold one string for each level of each face if the file is to be whole.
        for (const std::string& level : block.levels) {
            PutU32(out, static_cast<std::uint32_t>(level.size()));
            out += level;
        }
    }
    // Tests the count written, not the number of blocks: one block with a `storedCount` of 2 gets
    // frames and loop start, two blocks with a `storedCount` of 1 get neither.
    if (t.version == 1 && count != 1) {
        PutU32(out, static_cast<std::uint32_t>(t.frames.size()));
        for (const Frame& frame : t.frames) {
            PutU32(out, frame.index);
            PutF32(out, frame.duration);
        }
        PutU32(out, t.loopStart);
    }
    StoreCrc(out, CrcOf(out));
    return out;
}

// A flat A8R8G8B8 description of width x height with `levels` mip levels.
inline TextureDesc FlatDesc(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                            PixelFormat format = PIXEL_A8R8G8B8) {
    // Image and texture size are the same here. Fields not set below keep TextureDesc's defaults.
    TextureDesc d;
    d.format = format;
    d.type = TEXTURE_FLAT;
    d.width = width;
    d.height = height;
    d.textureWidth = width;
    d.textureHeight = height;
    d.mipLevels = levels;
    return d;
}

// A flat A8R8G8B8 texture block with every level filled.
inline Block FlatBlock(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       std::uint8_t seed = 1) {
    Block block;
    block.description = FlatDesc(width, height, levels);
    for (std::uint32_t level = 0; level < levels; ++level) {
        // A side halves at each level but stops at 1: 4 x 1 with three levels gives 4 x 1, 2 x 1
        // and 1 x 1, so 16, 8 and 4 bytes. `levels` must not exceed 32, the width of the shifted
        // number.
        const std::uint32_t w = std::max(1u, width >> level);
        const std::uint32_t h = std::max(1u, height >> level);
        // The seed moves on by one a level, so that levels taken in the wrong order differ from
        // their first byte.
        block.levels.push_back(
            Pattern(static_cast<std::size_t>(w) * h * 4, static_cast<std::uint8_t>(seed + level)));
    }
    return block;
}

} // namespace kxt
