/*
 * Records a running race to a binary file and plays such a file back by reloading the race's
 * scripts and handing the stored messages to the same scene ids at their times. The recorder
 * writes magic and format words when constructed, its scene id when a scene adds it, a header
 * ahead of the first event, and its final time on closing; the reader depends on exactly this
 * order. Finish turns a recorder into a replay of its own file. In playback, Step delivers due
 * events and moves the clock, Restart rebuilds from the scripts, and Seek restarts if necessary
 * and then updates the game module.
 */
#include "game/race/Replay.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "core/files/PathRules.h"
#include "core/files/ReadStream.h"
#include "core/game/GameStart.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "game/drivers/EntityCamera.h"
#include "platform/win32/Random.h"
#include "triggers/KeyTrigger.h"
#include "triggers/PlayMusic.h"
#include "world/WorldMessages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const RegistryName kxReplayRecorderName("kxReplayRecorder");
const RegistryName kxReplayName("kxReplay");

namespace {

constexpr char MAGIC[3] = {'K', 'X', '2'};
constexpr std::uint32_t FORMAT_WORD_1 = 0;
constexpr std::uint32_t FORMAT_WORD_2 = 6;
constexpr std::uint32_t VERSION = 2;
// The version from which a slot record carries the recording flag.
constexpr std::uint32_t RECORDING_FLAG_VERSION = 2;
// Five four-byte fields at offsets 0, 4, 8, 12 and 16: time, entity, message, flags and payload
// size.
constexpr std::uint32_t EVENT_HEADER_SIZE = 20;
// A first sieve only: magic, three words and the scene id already take 19 bytes, so a file of 10
// to 18 bytes passes here and fails in the reader.
constexpr std::uint32_t SHORTEST_FILE = 10;
constexpr float CUT_OFF_EXTRA_TIME = 5.0f;
constexpr float CAMERA_SWITCH_TIME = 10.0f;
// Camera modes of the automatic switch: 0 to 4, or the far view.
constexpr std::uint32_t CAMERA_CHOICES = 9;
constexpr std::uint32_t CAMERA_NEAR_MODES = 5;
constexpr std::uint32_t CAMERA_FAR_MODE = 9;

// Low byte first whatever the host's order: 0x01020304 is appended as 04 03 02 01.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16),
                               static_cast<std::uint8_t>(value >> 24)};
    out.insert(out.end(), b, b + 4);
}

// Stores the bit pattern without converting: 1.0f is 0x3F800000 and is appended as 00 00 80 3F.
void PutF32(std::vector<std::uint8_t>& out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(out, bits);
}

// u32 count, then the low byte of each character.
void PutNarrow(std::vector<std::uint8_t>& out, const WString& text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) {
        // Only characters up to 0xFF survive the way back through ByteReader::Narrow.
        out.push_back(static_cast<std::uint8_t>(c));
    }
}

// u32 count, then the UTF-16 units.
void PutWide(std::vector<std::uint8_t>& out, const WString& text) {
    // The count is in units, not bytes: "ab" stores 2 and then four bytes.
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
}

// Reads little-endian fields from a stream of a known length through a buffer of its own; a read
// past the end fails the reader, after which every read gives zero.
class ByteReader {
public:
    static constexpr std::size_t CHUNK = 64 * 1024;

    ByteReader(ReadStream& source, std::size_t length) : stream(source), size(length), buffer(CHUNK) {}

    bool Failed() const { return failed; }
    // Measured against the declared length, not the buffer. Take keeps position at or below size,
    // so the subtraction cannot wrap.
    std::size_t Remaining() const { return size - position; }

    // `count` bytes into `out` (null: skipped).
    bool Take(void* out, std::size_t count) {
        // Tested before any byte moves, so an oversized request leaves `out` as it was and the
        // zeros that U32 and U8 start from become their results.
        if (failed || count > Remaining()) {
            failed = true;
            return false;
        }
        auto* target = static_cast<std::uint8_t*>(out);
        // A request may span chunks: with full reads, 70000 bytes from an empty buffer take 65536,
        // refill, and take the other 4464.
        while (count > 0) {
            // Both indices start at 0, so the very first Take also comes through here and loads
            // the first chunk.
            if (next == filled && !Refill()) {
                return false;
            }
            const std::size_t part = std::min(count, filled - next);
            if (target != nullptr) {
                std::memcpy(target, buffer.data() + next, part);
                target += part;
            }
            next += part;
            position += part;
            count -= part;
        }
        return true;
    }
    std::uint32_t U32() {
        std::uint8_t b[4] = {};
        Take(b, 4);
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }
    std::uint8_t U8() {
        std::uint8_t b = 0;
        Take(&b, 1);
        return b;
    }
    float F32() {
        const std::uint32_t bits = U32();
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A count of elements of `unit` bytes each that must lie in what is left.
    std::uint32_t Count(std::size_t unit) {
        const std::uint32_t count = U32();
        // The 64-bit product keeps a huge count from wrapping: 0x40000000 elements of 4 bytes
        // would come to 0 in 32 bits. Passing this test bounds what callers allocate by the length
        // of the file.
        if (failed || static_cast<std::uint64_t>(count) * unit > Remaining()) {
            failed = true;
            return 0;
        }
        return count;
    }
    // Low bytes widened.
    WString Narrow() {
        std::string bytes(Count(1), '\0');
        Take(bytes.data(), bytes.size());
        WString text(bytes.size(), u'\0');
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            text[k] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[k]));
        }
        return text;
    }
    WString Wide() {
        // Count(2) checks whole units, which are then doubled to bytes. After a failure it gives
        // 0, so the text comes out empty.
        std::string bytes(2 * static_cast<std::size_t>(Count(2)), '\0');
        Take(bytes.data(), bytes.size());
        WString text(bytes.size() / 2, u'\0');
        for (std::size_t k = 0; k < text.size(); ++k) {
            text[k] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * k]) |
                                            static_cast<std::uint8_t>(bytes[2 * k + 1]) << 8);
        }
        return text;
    }

private:
    // Called with the buffer used up and at least one byte still owed, so `want` is above 0. A
    // short read is fine because Take's loop returns for more; only an empty or negative result
    // fails the reader.
    bool Refill() {
        const std::size_t want = std::min(buffer.size(), Remaining());
        const std::int32_t got = stream.Read(buffer.data(), static_cast<std::int32_t>(want));
        next = 0;
        filled = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (filled == 0) {
            failed = true; // the file is shorter than it said
        }
        return filled != 0;
    }

    // Borrowed: the stream must outlive the reader, as `file` does in kxReplay::Read.
    ReadStream& stream;
    std::size_t size;
    // Bytes handed out to callers, which lags behind the stream by the unread part of the buffer,
    // next up to filled.
    std::size_t position = 0;
    std::vector<std::uint8_t> buffer;
    std::size_t next = 0;
    std::size_t filled = 0;
    bool failed = false;
};

// An absolute path, a drive, or a ".." component.
bool IsRefusedScriptPath(const WString& path) {
    return path.empty() || IsRootedPath(path) || HasParentComponent(path);
}

// Static because kxReplay's constructor gives its address to the engine. The replay is looked up
// at each call, so the command does nothing while the current game has no kxReplay.
FunctionCommand seekCommand(u"SEEK", [](const WString& arguments) {
    kxGameRoot* root = CurrentGameRoot();
    if (auto* replay = root != nullptr ? dynamic_cast<kxReplay*>(root->replay) : nullptr) {
        replay->Seek(ToFloat(arguments));
    }
});

} // namespace

// Id and size must both match, so a known message with another size is skipped on reading. This is
// also what bounds the copy into Step's fixed payload array.
bool IsReplayedMessage(NameId message, std::uint32_t size) {
    return (message == kxKeyTriggerFireName.id && size == sizeof(kxKeyTriggerFire)) ||
           (message == kxCarInputName.id && size == CAR_INPUT_SIZE) ||
           (message == kxAddCarMessageName.id && size == ADD_CAR_MESSAGE_SIZE) ||
           (message == kxDelCarMessageName.id && size == DEL_CAR_MESSAGE_SIZE);
}

// ---- kxReplayRecorder ----

kxReplayRecorder::kxReplayRecorder(const WString& filePath, kxGameContext& owner)
    : context(&owner), fileName(filePath), stream(std::make_unique<FileWriteStream>(filePath)) {
    HandlerTable<kxReplayRecorder>::Get().FillOnce([](HandlerTable<kxReplayRecorder>& table) {
        table.Add(kxSceneAddName.id,
                  [](kxReplayRecorder& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
        // Handled without any work: the recorder's clock is moved by AddTime.
        table.Add(kxUpdateName.id, [](kxReplayRecorder&, void*, std::uint32_t, std::uint32_t) {});
    });
    // Read once here; changing the variable later does not affect a recording already under way.
    autoFlush = GetVarInt(ConsoleVariables.Get(u"ReplayAutoFlush"), 0) != 0 ? 1 : 0;
    buffer.reserve(64);
    // The array has no terminator, so three bytes go in and the whole block is 15 bytes long.
    buffer.insert(buffer.end(), MAGIC, MAGIC + sizeof MAGIC);
    PutU32(buffer, FORMAT_WORD_1);
    PutU32(buffer, FORMAT_WORD_2);
    PutU32(buffer, VERSION);
    Write(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
}

// After an explicit Close the stream is gone, so the final time is not written a second time.
kxReplayRecorder::~kxReplayRecorder() {
    Close();
}

bool kxReplayRecorder::Write(const void* data, std::uint32_t size) {
    if (stream != nullptr && stream->IsOpen()) {
        stream->WriteBytes(data, size);
        // The C runtime keeps this indicator set until it is cleared, so a failure stays visible
        // to later calls. Buffered bytes may fail only when the file is closed, which is why Close
        // tests its result too.
        if (std::ferror(stream->file) == 0) {
            return true;
        }
    }
    // Shared with Close, so one recording logs one failure however many events follow.
    if (failureLogged == 0) {
        failureLogged = 1;
        LogPrintf("kxReplayRecorder: %s cannot be written; the replay is incomplete", fileName);
    }
    return false;
}

// Read passes over these four bytes unconditionally. The recorder must therefore be added to a
// scene once, before the first event or Close, or the header fields would be read shifted.
void kxReplayRecorder::OnSceneAdd() {
    buffer.clear();
    PutU32(buffer, id);
    Write(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
}

// Takes the scripts and slots as they stand at the first event or at Close; later changes to them
// do not reach the file. The flag is raised before writing, so a failed header is not tried again
// in the middle of the events.
void kxReplayRecorder::WriteHeader() {
    headerWritten = 1;
    buffer.clear();
    // Gives the reference below something lasting to bind to when there is no game; the script
    // count is then 0.
    static const std::vector<WString> noScripts;
    const std::vector<WString>& scripts = context->game != nullptr ? context->game->scripts : noScripts;
    PutU32(buffer, static_cast<std::uint32_t>(scripts.size()));
    for (const WString& script : scripts) {
        PutNarrow(buffer, script);
    }
    PutU32(buffer, context->raceSelection[0]);
    PutU32(buffer, context->raceSelection[1]);
    PutU32(buffer, static_cast<std::uint32_t>(context->slots.size()));
    // The order and widths here must match the loop in kxReplay::Read and its shortestSlot. A slot
    // named "Al" with car "car1" takes 8 + 8 + 10 bytes plus the control area.
    for (const PlayerSlot& slot : context->slots) {
        PutWide(buffer, slot.name);
        PutNarrow(buffer, slot.car);
        buffer.insert(buffer.end(), slot.control, slot.control + CONTROL_AREA_SIZE);
        PutU32(buffer, slot.number);
        // Just the low byte is stored, so the higher bits of ai are 0 once a replay has put the
        // slot back.
        buffer.push_back(static_cast<std::uint8_t>(slot.ai));
        // Tells only that the slot had a recording, not which; Read brings it back as ghostFlag.
        buffer.push_back(slot.recording != nullptr ? 1 : 0);
        PutF32(buffer, slot.skill);
    }
    Write(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
}

bool kxReplayRecorder::RecordEvent(float eventTime, std::uint32_t entity, NameId message, const void* payload,
                                   std::uint32_t size, std::uint32_t eventFlags) {
    if (headerWritten == 0) {
        WriteHeader();
    }
    // Header and payload share one block so that a record goes out in a single Write.
    buffer.resize(EVENT_HEADER_SIZE + static_cast<std::size_t>(size));
    std::uint8_t* record = buffer.data();
    // Copied in host order, unlike PutU32. On the little-endian platform both give the same bytes,
    // and Read undoes it with the same memcpy.
    std::memcpy(record, &eventTime, 4);
    std::memcpy(record + 4, &entity, 4);
    std::memcpy(record + 8, &message, 4);
    std::memcpy(record + 12, &eventFlags, 4);
    std::memcpy(record + 16, &size, 4);
    if (size > 0 && payload != nullptr) {
        std::memcpy(record + EVENT_HEADER_SIZE, payload, size);
    } else if (size > 0) {
        // The buffer is reused, so without this the record would carry bytes of an earlier one.
        std::memset(record + EVENT_HEADER_SIZE, 0, size);
    }
    const bool written = Write(record, static_cast<std::uint32_t>(buffer.size()));
    if (written && autoFlush != 0) {
        stream->Flush();
    }
    return written;
}

bool kxReplayRecorder::RecordEvent(float eventTime, std::uint32_t entity, NameId message, const void* payload,
                                   std::uint32_t size) {
    return RecordEvent(eventTime, entity, message, payload, size, 0);
}

bool kxReplayRecorder::RecordEventNow(std::uint32_t entity, NameId message, const void* payload,
                                      std::uint32_t size, std::uint32_t eventFlags) {
    return RecordEvent(time, entity, message, payload, size, eventFlags);
}

void kxReplayRecorder::Close() {
    if (stream != nullptr) {
        if (headerWritten == 0) {
            // Even a recording without events needs its header, since Read takes the header before
            // it looks for the final time.
            WriteHeader();
        }
        buffer.clear();
        PutF32(buffer, time);
        Write(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        // A file that never opened has already been logged by the Write above.
        if (stream->IsOpen() && !stream->Close() && failureLogged == 0) {
            failureLogged = 1;
            LogPrintf("kxReplayRecorder: %s could not be closed; the replay is incomplete", fileName);
        }
        stream.reset();
    }
    // Another recorder may have taken the place by now; its pointer must stay.
    if (context != nullptr && context->recorder == this) {
        context->recorder = nullptr;
    }
}

kxReplay* kxReplayRecorder::Finish(kxGameContext& owner) {
    const WString playedFile = fileName;
    // Must come before the replay is made below: it puts the final time at the end of the file
    // that kxReplay's constructor reads.
    Close();
    // The recorder is gone after this: only locals from here on.
    Release();
    if (owner.server != nullptr) {
        owner.server->Close();
        owner.server.reset();
    }
    if (owner.client != nullptr) {
        owner.client->Close();
        owner.client.reset();
    }
    // The game keeps its scene; a space it did not adopt goes with its link.
    const Scene* kept = owner.game != nullptr ? owner.game->scene : owner.scene;
    // Both comparisons are needed: the game's scene may differ from the context's, and neither may
    // be deleted here. The context's pointers are cleared even for a space that lives on as a
    // scene.
    for (NetSpace** space : {&owner.serverSpace, &owner.clientSpace}) {
        if (*space != nullptr && *space != kept && *space != owner.scene) {
            delete *space;
        }
        *space = nullptr;
    }
    auto* replay = new kxReplay(playedFile, owner);
    // Set ahead of Restart, so the context already names its replay while the scripts load.
    owner.replay = replay;
    replay->Restart();
    return replay;
}

// ---- kxReplay ----

kxReplay::kxReplay(const WString& filePath, kxGameContext& owner) : context(&owner) {
    Engine.AddCommand(&seekCommand);
    HandlerTable<kxReplay>::Get().FillOnce([](HandlerTable<kxReplay>& table) {
        table.Add(kxUserInputName.id,
                  [](kxReplay& self, void*, std::uint32_t, std::uint32_t) { self.OnUserInput(); });
        table.Add(kxUpdateName.id, [](kxReplay&, void*, std::uint32_t, std::uint32_t) {});
    });
    Read(filePath);
}

kxReplay::~kxReplay() {
    // Clears the pointer only while it names this replay, so that a successor already entered
    // there is kept.
    if (context != nullptr && context->replay == this) {
        context->replay = nullptr;
    }
}

// Works in two stages with different rules: a fault in the header leaves the context and the
// members as they were, while a fault among the events keeps those read before it. loop is raised
// at the very end, so an early return leaves a replay that does not loop.
void kxReplay::Read(const WString& filePath) {
    std::unique_ptr<ReadStream> file(OpenFile(filePath));
    // The signed comparison also turns away a negative size, which the cast below would make
    // enormous.
    if (file == nullptr || file->size < static_cast<std::int32_t>(SHORTEST_FILE)) {
        return;
    }
    ByteReader reader(*file, static_cast<std::size_t>(file->size));
    char magic[sizeof MAGIC] = {};
    if (!reader.Take(magic, sizeof magic) || std::memcmp(magic, MAGIC, sizeof MAGIC) != 0) {
        return;
    }
    reader.U32();
    reader.U32();
    // The one word of the three that steers the reading: below 2, slot records have no flag byte.
    const std::uint32_t version = reader.U32();
    reader.U32(); // the recorder's scene id

    // The header is taken whole or not at all.
    std::vector<WString> readScripts(reader.Count(4));
    // Each script takes at least its four-byte count, hence Count(4) for the size of this vector.
    for (WString& script : readScripts) {
        script = reader.Narrow();
        // A name cut short reads as empty, which would also be refused; testing Failed first lets
        // it be reported as a damaged header instead.
        if (!reader.Failed() && IsRefusedScriptPath(script)) {
            LogPrintf("kxReplay: %s names the script %s outside the game's folders; it is not played",
                      filePath, script);
            return;
        }
    }
    // Braced initialisers are evaluated from left to right, so the first word read goes into
    // element 0.
    std::uint32_t selection[2] = {reader.U32(), reader.U32()};
    const std::size_t flagBytes = version >= RECORDING_FLAG_VERSION ? 1 : 0;
    // Name count, car count, control area, number, ai, flag, skill.
    const std::size_t shortestSlot = 4 + 4 + CONTROL_AREA_SIZE + 4 + 1 + flagBytes + 4;
    struct SlotRecord {
        WString name;
        WString car;
        std::uint8_t control[CONTROL_AREA_SIZE] = {};
        std::uint32_t number = 0;
        std::uint8_t ai = 0;
        std::uint8_t ghostFlag = 0;
        float skill = 0.0f;
    };
    // With both names empty, a slot takes 18 bytes plus the control area in version 2 and 17 in
    // version 1; a count that could not fit even so fails the reader.
    std::vector<SlotRecord> readSlots(reader.Count(shortestSlot));
    for (SlotRecord& slot : readSlots) {
        slot.name = reader.Wide();
        slot.car = reader.Narrow();
        reader.Take(slot.control, CONTROL_AREA_SIZE);
        slot.number = reader.U32();
        slot.ai = reader.U8();
        if (flagBytes != 0) {
            slot.ghostFlag = reader.U8();
        }
        slot.skill = reader.F32();
    }
    // One test is enough for all the reads above, because a failure sticks.
    if (reader.Failed()) {
        LogPrintf("kxReplay: the header of %s is cut off or damaged; it is not played", filePath);
        return;
    }
    scripts = std::move(readScripts);
    context->raceSelection[0] = selection[0];
    context->raceSelection[1] = selection[1];
    // A file without slots keeps the game's: emptied, the next race would make no cars.
    if (!readSlots.empty()) {
        // Slots that remain keep what the file does not carry, such as remoteId and recording.
        context->slots.resize(readSlots.size());
    }
    for (std::size_t k = 0; k < readSlots.size(); ++k) {
        PlayerSlot& slot = context->slots[k];
        SlotRecord& record = readSlots[k];
        slot.name = std::move(record.name);
        slot.car = std::move(record.car);
        std::memcpy(slot.control, record.control, CONTROL_AREA_SIZE);
        slot.number = record.number;
        slot.ai = record.ai;
        slot.ghostFlag = record.ghostFlag;
        slot.skill = record.skill;
    }

    // Events up to the final time's four bytes; a record that does not fit ends the reading as a file
    // cut off there does. Reserving touches no memory, so the guess may be generous.
    const std::size_t recordRoom = reader.Remaining() / (EVENT_HEADER_SIZE + CAR_INPUT_SIZE) + 1;
    // A header and a car input make 25 bytes, so 2500 remaining bytes reserve 101 events. It is an
    // estimate; shorter records simply make the vectors grow.
    events.reserve(recordRoom);
    payloads.reserve(recordRoom * REPLAY_PAYLOAD_LIMIT);
    bool damaged = false;
    bool skippedLogged = false;
    bool untimedLogged = false;
    bool anyRecord = false;
    float lastTime = 0.0f;
    std::uint8_t head[EVENT_HEADER_SIZE];
    // Exactly four bytes left are the final time; 5 to 19 are an event header cut short, which the
    // Take below reports.
    while (reader.Remaining() > 4) {
        if (!reader.Take(head, EVENT_HEADER_SIZE)) {
            damaged = true;
            break;
        }
        ReplayEvent event;
        std::uint32_t size = 0;
        std::memcpy(&event.time, head, 4);
        std::memcpy(&event.entity, head + 4, 4);
        std::memcpy(&event.message, head + 8, 4);
        std::memcpy(&event.flags, head + 12, 4);
        std::memcpy(&size, head + 16, 4);
        if (size > reader.Remaining()) {
            damaged = true;
            break;
        }
        // A time that is no number or infinite would hold back every event after it.
        if (!std::isfinite(event.time)) {
            if (!untimedLogged) {
                untimedLogged = true;
                LogPrintf("kxReplay: %s holds events without a usable time; they are skipped", filePath);
            }
            // The payload still has to be passed over, or the next header would be read from
            // inside it.
            reader.Take(nullptr, size);
            continue;
        }
        anyRecord = true;
        // Events that are not replayed count as well, since they too show how long the recording
        // ran.
        lastTime = event.time;
        if (IsReplayedMessage(event.message, size)) {
            event.size = size;
            // An offset and not a pointer, because payloads may move when it grows.
            event.offset = static_cast<std::uint32_t>(payloads.size());
            payloads.resize(payloads.size() + size);
            reader.Take(payloads.data() + event.offset, size);
            events.push_back(event);
            continue;
        }
        if (!skippedLogged) {
            skippedLogged = true;
            LogPrintf(
                "kxReplay: %s holds events that are not replayed (message %u, %u bytes); they are skipped",
                filePath, event.message, size);
        }
        reader.Take(nullptr, size);
    }
    damaged = damaged || reader.Failed();
    if (damaged) {
        LogPrintf("kxReplay: a record of %s runs past the end of the file; the reading stops there",
                  filePath);
    }
    // The lower bound matters for negative times: a last event at -8 would otherwise give a length
    // of -3.
    const float cutOffTime = anyRecord ? std::max(lastTime + CUT_OFF_EXTRA_TIME, 0.0f) : 0.0f;
    finalTime = cutOffTime;
    if (!damaged && reader.Remaining() == 4) {
        const float stored = reader.F32();
        // A length of 0 or less (or no number) is damage: the file is taken as cut off.
        if (stored > 0.0f && std::isfinite(stored)) {
            finalTime = stored;
        } else if (stored != 0.0f || anyRecord) {
            // A stored 0 without any record does not get here: it is a recording of no length, not
            // damage.
            LogPrintf("kxReplay: the final time of %s is unusable; it plays for %.2f seconds", filePath,
                      cutOffTime);
        }
    }
    cameraCountdown = CAMERA_SWITCH_TIME;
    loop = 1;
}

void kxReplay::Restart() {
    restartRequested = 0;
    ReplayRestarting = 1;
    if (!scripts.empty()) {
        // A local copy, so that the list being loaded does not hang on this object's member while
        // the game is rebuilt.
        const std::vector<WString> paths = scripts;
        context->LoadScripts(paths, true, true, true);
    }
    ReplayRestarting = 0;
    // Reset after the load, so whatever moved the clock or the cursor during it is undone.
    time = 0.0f;
    cursor = 0;
    endReachedThisFrame = 0;
}

bool kxReplay::LoopEnded() const {
    // As Seek(0): a replay still at its start (one of length 0) is not rebuilt.
    return restartRequested != 0 || (loop != 0 && EndShown());
}

bool kxReplay::EndShown() const {
    // Comparing floats exactly works because Step clamps with std::min and so stores finalTime
    // itself.
    return time == finalTime && time > 0.0f && endReachedThisFrame == 0;
}

void kxReplay::Seek(float target) {
    // With a length of 60 and the clock at 40, a target of 90 becomes 60 and updates by 20; a
    // target of 10 restarts and updates by 10.
    target = std::min(target, finalTime);
    if (time > target) {
        Restart();
    }
    if (context->game != nullptr) {
        context->game->Update(target - time);
    }
    // Starts the frame's measurement anew after a restart or an update that may have taken long.
    Engine.frameTimer.Start();
}

void kxReplay::Step(float step) {
    // Delivery follows file order and precedes the clock's advance. An event at 1.00 waits when a
    // step starts at 0.99 and goes out at the next one; an event at 3 stored behind one at 5 waits
    // until 5.
    while (cursor < events.size() && events[cursor].time <= time) {
        const ReplayEvent event = events[cursor];
        // Advanced before delivery, so a handler that rewinds the replay does not have its new
        // cursor changed afterwards.
        ++cursor;
        if (event.entity == 0 || owner == nullptr) {
            continue;
        }
        MessageHandler* target = owner->Find(event.entity);
        // The event counts as delivered even if its receiver is gone; it is not tried again.
        if (target == nullptr || !target->HasHandler(event.message)) {
            continue;
        }
        // The receiver gets its own copy: a handler may write into its payload.
        std::uint8_t payload[REPLAY_PAYLOAD_LIMIT] = {};
        // Fits because Read stores only events that IsReplayedMessage accepts, 16 bytes at most.
        std::memcpy(payload, payloads.data() + event.offset, event.size);
        target->HandleMessage(event.message, event.size != 0 ? payload : nullptr, event.size, event.flags);
    }
    // Only the step that arrives at the end raises the flag. Later steps leave it alone, so once
    // StartFrame clears it EndShown turns true.
    const bool before = time < finalTime;
    time = std::min(time + step, finalTime);
    if (before && time == finalTime) {
        endReachedThisFrame = 1;
    }
    cameraCountdown -= step;
    if (cameraCountdown < 0.0f) {
        // Draws 0 to 4 are the mode itself, while 5 to 8 all become mode 9.
        const auto choice = static_cast<std::uint32_t>(win32::rand()) % CAMERA_CHOICES;
        if (context->game != nullptr && context->game->camera != nullptr) {
            context->game->camera->SetMode(choice < CAMERA_NEAR_MODES ? choice : CAMERA_FAR_MODE);
        }
        // Set and not added to, so one very long step causes a single switch.
        cameraCountdown = CAMERA_SWITCH_TIME;
    }
}

void kxReplay::OnUserInput() {
    // Restarting reloads the game: it waits for the context's step, outside the input broadcast.
    if (time == finalTime && time > 0.0f) {
        // Reported by LoopEnded until Restart clears it.
        restartRequested = 1;
    }
}

// ---- hooks ----

MessageHandler* MakeReplayRecorder(const WString& fileName, const WString&, kxGameContext& context) {
    // The script path is not needed, as WriteHeader takes the scripts from the context's game.
    return new kxReplayRecorder(fileName, context);
}

kxReplay* MakeReplay(const WString& filePath, kxGameContext& context) {
    if (!FileExists(filePath)) {
        return nullptr;
    }
    // The constructor neither enters itself in the context nor starts playback; the caller has to
    // do both, as Finish does.
    return new kxReplay(filePath, context);
}

void RegisterReplaySubsystem() {
    RegisterRecorderFactory(MakeReplayRecorder);
}
