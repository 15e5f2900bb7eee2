/*
 * Rebuilds a graph of scene objects from a dump. Read checks the tag and the header words, then
 * ReadObject creates an object for each new index and passes the reader to its load handler, which
 * can call the field readers and ReadObject again, so nested references are read depth first in
 * file order. The read map turns a repeated index into the scene id already given. All steps share
 * the failed flag: once it is set, the word readers give 0 and no more objects are created. The
 * scene and the factories must be set before Read.
 */
#include "core/objects/SerialReader.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialWriter.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

const RegistryName kxSerializeLoadName("kxSerializeLoad");

namespace {

std::atomic<bool> serializeLoadRegistered{false};

// A stream of negative size counts as having nothing left, so a non-zero count fails the checks
// made against this.
std::int64_t RemainingIn(ReadStream& stream) {
    return stream.size < 0 ? 0 : std::int64_t(stream.size) - stream.Tell();
}

} // namespace

SerialReader::SerialReader() {
    RegisterNameOnce(serializeLoadRegistered, kxSerializeLoadName);
}

void SerialReader::RegisterFactory(Factory* factory) {
    if (factory != nullptr) {
        factories.try_emplace(factory->classId, factory);
        // Alias 0 means none. ReadObject also takes class id 0 for a null reference before it
        // looks in this map.
        if (factory->aliasId != 0) {
            factories.try_emplace(factory->aliasId, factory);
        }
    }
}

void SerialReader::Read(const WString& path, std::vector<std::uint32_t>& roots, std::uint8_t flags) {
    readFlags = flags;
    failed = false;
    nesting = 0;
    stream = OpenFile(path);
    char tag[3] = {};
    // Ten bytes pass here although the full header takes 3 + 4 * 4 = 19. A tagged file in between
    // runs short in a later ReadU32, which logs that it ends early.
    if (stream->size >= 10 && stream->Read(tag, 3) == 3 && std::memcmp(tag, "KX2", 3) == 0) {
        ReadU32(); // reserved
        const std::uint32_t version = ReadU32();
        dataRevision = ReadU32();
        if (!failed && version != SERIAL_DUMP_VERSION) {
            LogPrintf("%s is not a serialisation dump", path);
        } else if (!failed) {
            const std::uint32_t rootCount = ReadCount(4); // every root takes at least its index word
            if (!failed) {
                // The zeros stay in every root not reached after a fault. The loop needs no break,
                // since ReadObject then returns at once.
                roots.assign(rootCount, 0);
                for (std::uint32_t& root : roots) {
                    ReadObject(root);
                }
            }
        }
    }
    delete stream;
    stream = nullptr;
}

std::uint32_t SerialReader::ReadObject(std::uint32_t& slot) {
    if (failed || stream == nullptr) {
        return 0;
    }
    const std::uint32_t index = ReadU32();
    if (failed) {
        return 0;
    }
    // This lookup must come before the class id is read: a repeated index stands alone, and the
    // next word already belongs to whatever follows it.
    auto known = read.find(index);
    if (known != read.end()) {
        slot = known->second;
        return slot;
    }
    const NameId classId = ReadU32();
    if (failed) {
        return 0;
    }
    if (classId == 0) {
        slot = 0;
        return 0;
    }
    auto factory = factories.find(classId);
    if (factory == factories.end()) {
        LogPrintf("Unknown ClassID while reading %s", stream->name);
        // The format has no record lengths: what follows cannot be found, so the read ends here.
        failed = true;
        return 0;
    }
    if (scene == nullptr) {
        Fail(Format("Serialisation dump %s: no scene to read into", stream->name));
        return 0;
    }
    if (nesting >= MAX_NESTING) {
        Fail(Format("Serialisation dump %s: references nest deeper than %d", stream->name, MAX_NESTING));
        return 0;
    }
    MessageHandler* object = factory->second->Create();
    if (object == nullptr) {
        Fail(Format("Serialisation dump %s: class 0x%08X creates nothing", stream->name, classId));
        return 0;
    }
    // The id, the map entry and the registration come before the load handler so that cycles end.
    // If index 0 refers to index 1 and that one back to 0, the inner record finds the first
    // object's id instead of creating it again.
    const std::uint32_t sceneId = scene->NewId();
    slot = sceneId;
    read.emplace(index, sceneId);
    scene->Register(object, sceneId);
    ++nesting;
    object->HandleMessage(kxSerializeLoadName.id, this, sizeof(SerialReader), 0);
    --nesting;
    // Sent after the fields are read, so a nested object gets its kxSceneAdd before the object
    // that refers to it. It is also sent when the load handler met a fault.
    scene->SendSceneAdd(object);
    return sceneId;
}

bool SerialReader::ReadBytes(void* out, std::int32_t size) {
    if (failed || stream == nullptr) {
        std::memset(out, 0, static_cast<std::size_t>(size));
        return false;
    }
    const std::int32_t got = stream->Read(out, size);
    if (got != size) {
        // A short read leaves no partial data: the bytes that did arrive are zeroed as well.
        std::memset(out, 0, static_cast<std::size_t>(size));
        Fail(Format("Serialisation dump %s ends early", stream->name));
        return false;
    }
    return true;
}

std::int64_t SerialReader::Remaining() const {
    return stream == nullptr ? 0 : RemainingIn(*stream);
}

void SerialReader::Fail(const WString& message) {
    failed = true;
    LogPrintf("%s", message);
}

std::uint32_t SerialReader::ReadU32() {
    std::uint8_t b[4];
    ReadBytes(b, 4);
    if (swap) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
    }
    // Shifts make the result independent of the host's byte order: 05 00 00 00 gives 5, and with
    // swap set 00 00 00 05 does.
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

std::uint32_t SerialReader::ReadCount(std::uint32_t minItemSize) {
    const std::uint32_t count = ReadU32();
    if (failed) {
        return 0;
    }
    // The product is taken in 64 bits. In 32 bits a count of 0x40000000 times 4 would wrap to 0
    // and pass.
    if (std::int64_t(count) * minItemSize > Remaining()) {
        Fail(Format("Serialisation dump %s: a count of %u runs past its end", stream->name, count));
        return 0;
    }
    return count;
}

float SerialReader::ReadF32() {
    return std::bit_cast<float>(ReadU32());
}

void SerialReader::ReadVec2(Vec2& out) {
    out.x = ReadF32();
    out.y = ReadF32();
}

void SerialReader::ReadVec3(Vec3& out) {
    out.x = ReadF32();
    out.y = ReadF32();
    out.z = ReadF32();
}

void SerialReader::ReadU32x4(std::uint32_t out[4]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = ReadU32();
    }
}

void SerialReader::ReadString(WString& out) {
    out.clear();
    const std::uint32_t count = ReadU32();
    if (failed || count == 0) {
        return;
    }
    // Checked before the buffer is allocated, so a wrong count cannot ask for more memory than the
    // file has bytes left.
    if (std::int64_t(count) > Remaining()) {
        Fail(Format("Serialisation dump %s: a count of %u runs past its end", stream->name, count));
        return;
    }
    std::string bytes(count, '\0');
    if (!ReadBytes(bytes.data(), static_cast<std::int32_t>(count))) {
        return;
    }
    out.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    }
}

// Read leaves its indices in the map, and they hold for one dump only. Clearing drops the
// factories too, so they must be registered again before further use.
void SerialReader::Clear() {
    factories.clear();
    read.clear();
}

bool ReadNarrowString(ReadStream& stream, WString& out) {
    out.clear();
    const std::uint32_t count = stream.ReadU32();
    if (count == 0) {
        return true;
    }
    if (std::int64_t(count) > RemainingIn(stream)) {
        return false;
    }
    std::string bytes(count, '\0');
    const std::int32_t got = stream.Read(bytes.data(), static_cast<std::int32_t>(count));
    if (got != static_cast<std::int32_t>(count)) {
        return false;
    }
    // The text is filled only after all bytes have arrived, which keeps it empty on each false
    // return.
    out.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    }
    return true;
}

bool ReadWString(ReadStream& stream, WString& out) {
    out.clear();
    const std::uint32_t count = stream.ReadU32();
    if (count == 0) {
        return true;
    }
    // Each unit takes two bytes: a count of 5 needs 10 bytes left.
    if (std::int64_t(count) * 2 > RemainingIn(stream)) {
        return false;
    }
    WString text(count, u'\0');
    for (char16_t& unit : text) {
        unit = stream.ReadU16();
    }
    out = std::move(text);
    return true;
}
