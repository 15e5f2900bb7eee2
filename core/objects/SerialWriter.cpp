/*
 * Walks a graph of scene objects depth first and writes it as a dump. Write opens the file and
 * writes the header, then WriteObject writes a record per root and hands the writer to each
 * object's save handler, which can call the Put and Write methods and WriteObject again for its
 * references. The written map and nextIndex decide whether an id gets a full record or just its
 * index.
 */
#include "core/objects/SerialWriter.h"

#include "core/Logger.h"
#include "core/files/FileWriteStream.h"
#include "core/files/PathRules.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/Scene.h"
#include "platform/win32/Files.h"

#include <bit>
#include <string>

const RegistryName kxSerializeSaveName("kxSerializeSave");

namespace {

std::atomic<bool> serializeSaveRegistered{false};

// 0x11223344 becomes 0x44332211.
std::uint32_t ByteSwap(std::uint32_t word) {
    return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}

} // namespace

SerialWriter::SerialWriter() {
    RegisterNameOnce(serializeSaveRegistered, kxSerializeSaveName);
}

bool SerialWriter::Write(const WString& path, const std::vector<std::uint32_t>& roots) {
    written.clear();
    nextIndex = 0;
    // A rooted path (a file dialog's) is written as given, an engine path below WritePath.
    ReplacingFileWriteStream file(path, IsRootedPath(path));
    if (!file.IsOpen()) {
        return file.Commit(); // logs that the file cannot be created
    }
    // Save handlers reach the file through this member. It points at a local, so it is cleared
    // before the file is committed and goes away.
    stream = &file;
    file.WriteBytes("KX2", 3);
    PutSwapped(0);
    PutSwapped(SERIAL_DUMP_VERSION);
    PutSwapped(dataRevision);
    PutSwapped(static_cast<std::uint32_t>(roots.size()));
    for (std::uint32_t root : roots) {
        WriteObject(root);
    }
    stream = nullptr;
    return file.Commit();
}

bool SerialWriter::WriteOne(const WString& path, std::uint32_t rootId) {
    return Write(path, std::vector<std::uint32_t>{rootId});
}

std::uint32_t SerialWriter::WriteObject(std::uint32_t sceneId) {
    auto known = written.find(sceneId);
    if (known != written.end()) {
        PutSwapped(known->second);
        return sceneId;
    }
    // A null reference uses up an index but never enters the written map. For roots 0, 7, 0, 7,
    // where object 7 refers to nothing, the records are 0 and class 0, 1 with class and fields, 2
    // and class 0, then 1 alone.
    const std::uint32_t index = nextIndex++;
    PutSwapped(index);
    MessageHandler* object = scene != nullptr ? scene->Find(sceneId) : nullptr;
    if (object == nullptr) {
        PutSwapped(0);
        return sceneId;
    }
    // Entered before the save handler runs: an object that is reached again from its own fields
    // then writes its index, and the recursion ends.
    written.emplace(sceneId, index);
    PutSwapped(object->GetClassID());
    object->HandleMessage(kxSerializeSaveName.id, this, sizeof(SerialWriter), 0);
    return sceneId;
}

void SerialWriter::PutSwapped(std::uint32_t word) {
    if (stream != nullptr) {
        stream->WriteU32(swap ? ByteSwap(word) : word);
    }
}

void SerialWriter::PutSwappedFloat(float value) {
    PutSwapped(std::bit_cast<std::uint32_t>(value));
}

void SerialWriter::WriteVec2(const Vec2& v) {
    PutSwappedFloat(v.x);
    PutSwappedFloat(v.y);
}

void SerialWriter::WriteVec3(const Vec3& v) {
    PutSwappedFloat(v.x);
    PutSwappedFloat(v.y);
    PutSwappedFloat(v.z);
}

void SerialWriter::WriteU32x4(const std::uint32_t words[4]) {
    for (int i = 0; i < 4; ++i) {
        PutSwapped(words[i]);
    }
}

void SerialWriter::WriteString(const WString& text) {
    PutSwapped(static_cast<std::uint32_t>(text.size()));
    if (stream == nullptr || text.empty()) {
        return;
    }
    std::string bytes(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Characters above U+00FF lose their high byte: U+20AC is stored as AC and reads back as
        // U+00AC.
        bytes[i] = static_cast<char>(text[i] & 0xFF);
    }
    stream->WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void WriteNarrowString(WriteStream& stream, const WString& text) {
    stream.WriteString(text);
}
