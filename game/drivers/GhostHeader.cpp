/*
 * Keeps a race recording (times, names, car, control block and timed inputs) in a binary file and
 * enters it in a race as a ghost. Write lays the fields out in the order that ReadOpening and then
 * Read take them, so all three have to change together. Both readers collect the fields in locals
 * and assign the members only after the reads succeed, so a rejected file leaves the object as it
 * was. During recording Append adds inputs, and SetUpGhostRace later hands the recording to a
 * second player slot.
 */
#include "game/drivers/GhostHeader.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "core/files/PathRules.h"
#include "core/files/ReadStream.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char TAG[3] = {'K', 'X', '2'};
constexpr std::int32_t MIN_FILE_SIZE = 10;
// f32 time, the input, three padding bytes.
constexpr std::uint32_t RECORD_SIZE = 12;
// With 5 bytes of input this is 12 - 4 - 5 = 3. The input has to stay below 8 bytes, since Write
// declares an array of this size.
constexpr std::uint32_t RECORD_PADDING = RECORD_SIZE - 4 - CAR_INPUT_SIZE;

// A path that starts at a root or a drive, or that climbs out of its folder.
bool LeavesWriteFolder(const WString& path) {
    return path.empty() || IsRootedPath(path) || HasParentComponent(path);
}

// The fields up to the name, from a file that passed the opening test.
struct Summary {
    float bestLap = 0.0f;
    float time = 0.0f;
    WString name;
};

// Opens the file and reads the summary; false when the file is short, foreign or cut in those fields.
bool ReadOpening(BoundedReader& reader, const ReadStream& stream, Summary& out) {
    char tag[3] = {};
    if (stream.size < MIN_FILE_SIZE || !reader.Bytes(tag, sizeof tag) ||
        std::memcmp(tag, TAG, sizeof tag) != 0) {
        return false;
    }
    // The three words that Write fills with 0.
    reader.Skip(12);
    out.bestLap = reader.F32();
    out.time = reader.F32();
    const std::uint32_t count = reader.U32();
    // The count comes from the file and is checked against the bytes left, two per character,
    // before the resize, so a damaged count cannot ask for a huge allocation.
    if (!reader.Fits(count, 2)) {
        return false;
    }
    out.name.resize(count);
    for (char16_t& unit : out.name) {
        unit = reader.U16();
    }
    return !reader.Failed();
}

} // namespace

GhostHeader::GhostHeader() = default;

bool GhostHeader::Write(const WString& path) const {
    if (LeavesWriteFolder(path)) {
        LogPrintf("Ghost file %s refused: it leaves the write folder", path);
        return false;
    }
    ReplacingFileWriteStream stream(path);
    stream.WriteBytes(TAG, sizeof TAG);
    for (int i = 0; i < 3; ++i) {
        stream.WriteU32(0);
    }
    stream.WriteF32(bestLap);
    stream.WriteF32(time);
    stream.WriteWString(name);
    stream.WriteString(car);
    // The block is stored as its raw memory, which makes the layout of ControlBlock part of the
    // file format: a changed member means older files no longer read correctly.
    stream.WriteBytes(&control, sizeof control);
    stream.WriteU32(number);
    const std::uint8_t padding[RECORD_PADDING] = {};
    // No record count is written. Read works it out from the bytes left, so nothing may follow the
    // records.
    for (const InputRecord& record : records) {
        stream.WriteF32(record.time);
        stream.WriteBytes(record.input, CAR_INPUT_SIZE);
        stream.WriteBytes(padding, RECORD_PADDING);
    }
    return stream.Commit();
}

bool GhostHeader::Read(const WString& path) {
    std::unique_ptr<ReadStream> stream(OpenFile(path));
    BoundedReader reader(*stream);
    Summary summary;
    if (!ReadOpening(reader, *stream, summary)) {
        return false;
    }
    const WString carName = reader.String();
    ControlBlock block(false);
    reader.Bytes(&block, sizeof block);
    const std::uint32_t playerNumber = reader.U32();
    if (reader.Failed()) {
        return false;
    }
    std::vector<InputRecord> read;
    // 100 bytes left make 8 records; the 4 bytes over are ignored by the loop.
    read.reserve(static_cast<std::size_t>(reader.Remaining() / RECORD_SIZE));
    while (reader.Remaining() >= RECORD_SIZE) {
        InputRecord record;
        record.time = reader.F32();
        reader.Bytes(record.input, CAR_INPUT_SIZE);
        reader.Skip(RECORD_PADDING);
        if (reader.Failed()) {
            break;
        }
        read.push_back(record);
    }
    bestLap = summary.bestLap;
    time = summary.time;
    name = std::move(summary.name);
    car = carName;
    control = block;
    number = playerNumber;
    records = std::move(read);
    return true;
}

// Leaves the car, control block, number and records untouched, so they do not belong to the
// summary just read.
bool GhostHeader::ReadSummary(const WString& path) {
    std::unique_ptr<ReadStream> stream(OpenFile(path));
    BoundedReader reader(*stream);
    Summary summary;
    if (!ReadOpening(reader, *stream, summary)) {
        return false;
    }
    bestLap = summary.bestLap;
    time = summary.time;
    name = std::move(summary.name);
    return true;
}

void GhostHeader::Append(const std::uint8_t (&input)[CAR_INPUT_SIZE]) {
    InputRecord record;
    // The stamp is the header's own `time`, so the caller has to bring it up to date before each
    // call.
    record.time = time;
    std::copy(std::begin(input), std::end(input), record.input);
    records.push_back(record);
}

void SetUpGhostRace(std::vector<PlayerSlot>& slots, const std::shared_ptr<GhostHeader>& recording) {
    if (recording == nullptr || slots.empty()) {
        return;
    }
    // Any recorded number but 0 becomes 1, and the player takes the other one: a recorded 3 makes
    // the ghost 1 and the player 0.
    const std::uint32_t number = recording->number == 0 ? 0 : 1;
    // This reference is good only until the insert below, which moves the slots.
    PlayerSlot& player = slots[0];
    player.number = 1 - number;
    PlayerSlot ghost;
    ghost.name = EqualsNoCase(recording->name, player.name) ? Engine.language.GetText(GHOST_NAME_TEXT)
                                                            : recording->name;
    ghost.number = number;
    ghost.car = recording->car;
    ghost.SetControl(recording->control);
    ghost.recording = recording;
    // Number 0 puts the ghost in front of the player and 1 directly behind, so the first two slots
    // stay in the order of their numbers.
    slots.insert(slots.begin() + std::min<std::size_t>(number, slots.size()), std::move(ghost));
}
