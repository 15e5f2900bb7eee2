/*
 * Turns a career profile into bytes and back, and finds, names and writes its file. ProfileBytes
 * and ReadState mirror each other: the fields follow one another without names or offsets, so a
 * change of order or width has to be made in both. Cars and races are stored by name and looked up
 * again through the profile. Reading fills a SavedState first, and only a complete one is applied.
 * ReadProfile prefers the copy in the write folder and renames a refused one there, so that a
 * later save does not overwrite it.
 */
#include "frontend/career/ProfileFile.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "core/files/FolderProvider.h"
#include "core/files/ReadStream.h"
#include "frontend/career/CareerProfile.h"
#include "frontend/career/CareerXml.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The smallest owned car: a 4-byte length for an empty name, the 4-byte type and the setup block.
constexpr std::uint32_t OWNED_CAR_MIN_BYTES = 4 + 4 + sizeof(ControlBlock);
// Eight 4-byte values: the lengths of two empty names, two counters and four times.
constexpr std::uint32_t CAREER_RACE_MIN_BYTES = 8 * 4;
// The last number tried, both for ".bad" names and for new profile names.
constexpr int MAX_NAME_SUFFIX = 99;

// Appends values without padding, low byte first whatever the host's byte order. Raw is the
// exception: it copies memory as it lies.
class ByteWriter {
public:
    void U8(std::uint8_t value) { bytes.push_back(static_cast<char>(value)); }
    // 0x12345678 is written as 78 56 34 12.
    void U32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            U8(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void S32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
    void F32(float value) {
        std::uint32_t bits;
        // Copies the float's bits; reading them through an integer pointer would be undefined
        // behaviour.
        std::memcpy(&bits, &value, sizeof bits);
        U32(bits);
    }
    // The low byte of each unit.
    void Narrow(const WString& text) {
        // One byte is kept for each unit, so a name with units above 0xFF does not come back the
        // same: 0x0141 is stored as 0x41. Names used for lookup have to stay within one byte.
        U32(static_cast<std::uint32_t>(text.size()));
        for (char16_t unit : text) {
            U8(static_cast<std::uint8_t>(unit & 0xFF));
        }
    }
    void Wide(const WString& text) {
        // The length counts units and not bytes: "Ab" is written as 2, then 41 00 62 00.
        U32(static_cast<std::uint32_t>(text.size()));
        for (char16_t unit : text) {
            U8(static_cast<std::uint8_t>(unit & 0xFF));
            U8(static_cast<std::uint8_t>(unit >> 8));
        }
    }
    void Raw(const void* data, std::size_t size) { bytes.append(static_cast<const char*>(data), size); }

    std::string bytes;
};

// The saved part of a profile, read whole before any of it is applied.
struct SavedState {
    std::int32_t difficulty = 0;
    WString playerName;
    std::int32_t currentCar = 0;
    std::int32_t money = 0;
    std::vector<OwnedCar> ownedCars;
    // These pointers come from the profile's lookup; the state does not own the cars.
    std::vector<CareerCar*> availableCars;
    std::vector<RaceProgress> careerRaces;
    WString currentRace;
    std::int32_t raceListPosition = 0;
    CareerCar* activeShopCar = nullptr;
    std::int32_t shopListPosition = 0;
    WString reservedText;
    std::int32_t ownedListPosition = 0;
    QuickRaceOpponent opponents[QUICK_RACE_OPPONENTS];
    float opponentListPositions[QUICK_RACE_OPPONENTS] = {};
};

// Reads the state; the failure's reason when the bytes are not a whole profile.
const char* ReadState(CareerProfile& profile, BoundedReader& in, SavedState& state) {
    if (in.Remaining() < 10) {
        return "shorter than 10 bytes";
    }
    char tag[3] = {};
    in.Bytes(tag, 3);
    if (tag[0] != 'K' || tag[1] != 'X' || tag[2] != '2') {
        return "no KX2 tag";
    }
    // Read only to move past it; the tag and the version decide whether the file is accepted.
    in.U32(); // the format word
    if (in.U32() != PROFILE_VERSION) {
        return "version is not 1";
    }
    state.difficulty = in.S32();
    state.playerName = in.WideString();
    state.currentCar = in.S32();
    state.money = in.S32();
    const std::uint32_t owned = in.U32();
    // The count is tested against the smallest entry size before the resize, so a damaged count
    // such as 0xFFFFFFFF refuses the file and does not ask for a huge allocation.
    if (!in.Fits(owned, OWNED_CAR_MIN_BYTES)) {
        return "an owned-car count beyond the file";
    }
    state.ownedCars.resize(owned);
    for (OwnedCar& car : state.ownedCars) {
        car.car = profile.FindCareerCar(in.String());
        car.type = in.U32();
        // The setup is copied straight into the structure, so the size and layout of ControlBlock
        // are part of the file format.
        in.Bytes(&car.setup, sizeof car.setup);
    }
    const std::uint32_t available = in.U32();
    // Each car is a name, which takes at least its 4-byte length.
    if (!in.Fits(available, 4)) {
        return "an available-car count beyond the file";
    }
    state.availableCars.resize(available);
    for (CareerCar*& car : state.availableCars) {
        car = profile.FindCareerCar(in.String());
    }
    const std::uint32_t races = in.U32();
    if (!in.Fits(races, CAREER_RACE_MIN_BYTES)) {
        return "a career-race count beyond the file";
    }
    state.careerRaces.resize(races);
    for (RaceProgress& race : state.careerRaces) {
        // FindRace returns a reference, so a race read from a file always has a target.
        race.race = &FindRace(profile, in.String());
        race.starts = in.U32();
        race.wins = in.U32();
        race.bestTrackTime = in.F32();
        race.bestLapTime = in.F32();
        race.ghostName = in.String();
        race.ghostTrackTime = in.F32();
        race.ghostLapTime = in.F32();
    }
    state.currentRace = in.String();
    state.raceListPosition = in.S32();
    state.activeShopCar = profile.FindCareerCar(in.String());
    state.shopListPosition = in.S32();
    state.reservedText = in.String();
    state.ownedListPosition = in.S32();
    // No count is stored for the opponents, so changing QUICK_RACE_OPPONENTS changes the file
    // format.
    for (std::size_t i = 0; i < QUICK_RACE_OPPONENTS; ++i) {
        QuickRaceOpponent& opponent = state.opponents[i];
        opponent.name = in.WideString();
        opponent.car = in.U32();
        opponent.skin = in.U32();
        opponent.skill = in.S32();
        opponent.enabled = in.U8();
        state.opponentListPositions[i] = in.F32();
    }
    // The single reads above are not checked; this one test covers them and relies on the reader
    // remembering an earlier failure. Bytes left after the last field are not looked at.
    return in.Failed() ? "cut short" : nullptr;
}

// Moves the strings and lists out, so the state is spent afterwards. Only the saved fields are
// set; others, such as the file path, keep their values.
void Apply(CareerProfile& profile, SavedState& state) {
    profile.difficulty = state.difficulty;
    profile.playerName = std::move(state.playerName);
    profile.currentCar = state.currentCar;
    profile.money = state.money;
    profile.ownedCars = std::move(state.ownedCars);
    profile.availableCars = std::move(state.availableCars);
    profile.careerRaces = std::move(state.careerRaces);
    profile.currentRace = std::move(state.currentRace);
    profile.raceListPosition = state.raceListPosition;
    profile.activeShopCar = state.activeShopCar;
    profile.shopListPosition = state.shopListPosition;
    profile.reservedText = std::move(state.reservedText);
    profile.ownedListPosition = state.ownedListPosition;
    for (std::size_t i = 0; i < QUICK_RACE_OPPONENTS; ++i) {
        profile.opponents[i] = std::move(state.opponents[i]);
        profile.opponentListPositions[i] = state.opponentListPositions[i];
    }
}

// Apply runs only after ReadState has accepted everything, so a file cut short does not leave half
// of its fields in the profile. The path serves only the log line.
bool Parse(CareerProfile& profile, ReadStream& stream, const WString& path) {
    BoundedReader in(stream);
    SavedState state;
    if (const char* reason = ReadState(profile, in, state)) {
        LogPrintf("Profile is invalid: %s %S", path, reason);
        return false;
    }
    Apply(profile, state);
    return true;
}

// The folder where files are written, as a provider.
FolderProvider WrittenFiles() {
    // Built anew at each call, so it uses the current value of "WritePath".
    return FolderProvider(ConsoleVariables.GetString(u"WritePath", WString()));
}

bool WrittenFileExists(const WString& path) {
    return win32::GetFileAttributesW(WritePathFor(path).c_str()) != win32::INVALID_FILE_ATTRIBUTES;
}

// Renames a refused file "<name>.bad" (then "<name>.bad2" ...) where it was written.
void KeepBadFile(const WString& path) {
    // A profile found only outside the write folder is not renamed.
    if (!WrittenFileExists(path)) {
        LogPrintf("Profile %s is not where profiles are written; it stays as it is", path);
        return;
    }
    const WString from = WritePathFor(path);
    for (int n = 1; n <= MAX_NAME_SUFFIX; ++n) {
        // For "A.KRS" the names tried are "A.KRS.bad", "A.KRS.bad2" and so on up to "A.KRS.bad99".
        const WString to = n == 1 ? from + u".bad" : Format("%s.bad%d", from, n);
        if (win32::GetFileAttributesW(to.c_str()) != win32::INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        // The flags do not include replacing, so an earlier kept file is not overwritten. The
        // first free name gets the only attempt: if the move fails, the error is logged and the
        // loop ends.
        if (win32::MoveFileExW(from.c_str(), to.c_str(), win32::MOVEFILE_WRITE_THROUGH)) {
            LogPrintf("Profile %s kept as %s; the profile starts new", path, to);
        } else {
            LogPrintf("Profile %s could not be kept as %s (error %u)", path, to, win32::GetLastError());
        }
        return;
    }
    LogPrintf("Profile %s could not be kept: every .bad name is taken", path);
}

} // namespace

// Writes the fields in exactly the order ReadState expects them, with each count ahead of its
// entries.
std::string ProfileBytes(const CareerProfile& p) {
    ByteWriter out;
    out.Raw("KX2", 3);
    out.U32(PROFILE_FORMAT_WORD);
    out.U32(PROFILE_VERSION);
    out.S32(p.difficulty);
    out.Wide(p.playerName);
    out.S32(p.currentCar);
    out.S32(p.money);
    out.U32(static_cast<std::uint32_t>(p.ownedCars.size()));
    for (const OwnedCar& car : p.ownedCars) {
        // A missing car is written as an empty name and not skipped, since the count before the
        // loop already includes it. Available cars and races follow the same rule.
        out.Narrow(car.car != nullptr ? car.car->name : WString());
        out.U32(car.type);
        out.Raw(&car.setup, sizeof car.setup);
    }
    out.U32(static_cast<std::uint32_t>(p.availableCars.size()));
    for (const CareerCar* car : p.availableCars) {
        out.Narrow(car != nullptr ? car->name : WString());
    }
    out.U32(static_cast<std::uint32_t>(p.careerRaces.size()));
    for (const RaceProgress& race : p.careerRaces) {
        out.Narrow(race.race != nullptr ? race.race->name : WString());
        out.U32(race.starts);
        out.U32(race.wins);
        out.F32(race.bestTrackTime);
        out.F32(race.bestLapTime);
        out.Narrow(race.ghostName);
        out.F32(race.ghostTrackTime);
        out.F32(race.ghostLapTime);
    }
    out.Narrow(p.currentRace);
    out.S32(p.raceListPosition);
    out.Narrow(p.activeShopCar != nullptr ? p.activeShopCar->name : WString());
    out.S32(p.shopListPosition);
    out.Narrow(p.reservedText);
    out.S32(p.ownedListPosition);
    for (std::size_t i = 0; i < QUICK_RACE_OPPONENTS; ++i) {
        const QuickRaceOpponent& opponent = p.opponents[i];
        out.Wide(opponent.name);
        out.U32(opponent.car);
        out.U32(opponent.skin);
        out.S32(opponent.skill);
        out.U8(opponent.enabled);
        out.F32(p.opponentListPositions[i]);
    }
    // The bytes are a member of a local object, which a return does not move by itself; without
    // std::move they would be copied.
    return std::move(out.bytes);
}

bool WriteProfile(const CareerProfile& profile) {
    // The whole image is built in memory before the stream is made, and the result is that of
    // Commit.
    const std::string bytes = ProfileBytes(profile);
    ReplacingFileWriteStream stream(profile.filePath);
    stream.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return stream.Commit();
}

// The file path only names the stream and the log line. Refused bytes return false and no file is
// renamed, unlike in ReadProfile.
bool ReadProfileBytes(CareerProfile& profile, const std::string& bytes) {
    MemoryReadStream stream(profile.filePath, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    stream.size = static_cast<std::int32_t>(bytes.size());
    return Parse(profile, stream, profile.filePath);
}

ProfileReadResult ReadProfile(CareerProfile& profile) {
    std::unique_ptr<ReadStream> stream;
    // The written copy comes first, so a saved profile takes precedence over one of the same name
    // found by the general file lookup.
    if (WrittenFileExists(profile.filePath)) {
        stream = std::make_unique<FileReadStream>(WritePathFor(profile.filePath));
    }
    // A negative size counts as no usable stream, and the general lookup is tried instead. Only
    // when that finds nothing either is the profile missing.
    if (stream == nullptr || stream->size < 0) {
        if (!FileExists(profile.filePath)) {
            return PROFILE_MISSING;
        }
        stream.reset(OpenFile(profile.filePath));
    }
    if (Parse(profile, *stream, profile.filePath)) {
        return PROFILE_READ;
    }
    stream.reset(); // closed before the rename
    KeepBadFile(profile.filePath);
    // Returned whether or not the bad file could be renamed.
    return PROFILE_BAD;
}

bool ProfileFileExists(const WString& path) {
    return WrittenFileExists(path) || FileExists(path);
}

std::vector<WString> ListWrittenFiles(const WString& pattern) {
    std::vector<WString> names;
    // Written names go in first and keep their spelling. The general search then adds only names
    // not yet listed, ignoring case, so "Misc\A.KRS" and "misc\a.krs" give one entry.
    FolderProvider written = WrittenFiles();
    written.FindFiles(names, pattern, false, true);
    std::vector<WString> found;
    FindFiles(found, pattern, false, true);
    for (const WString& name : found) {
        const bool listed = std::any_of(names.begin(), names.end(),
                                        [&name](const WString& known) { return EqualsNoCase(known, name); });
        if (!listed) {
            names.push_back(name);
        }
    }
    return names;
}

// Replaces units one for one, so the length stays the same and an empty name stays empty. "a/b?"
// becomes "a_b_" and "..\ab" becomes "___ab", while the dot in "A.B" is kept.
WString ProfileFileName(const WString& name) {
    WString file = name;
    bool leading = true;
    for (char16_t& unit : file) {
        const bool reserved = unit < 0x20 || unit == 0x7F ||
                              std::u16string_view(u"\\/:*?\"<>|").find(unit) != std::u16string_view::npos;
        // Stays true only while every unit so far was a dot. It has to be worked out before the
        // unit is replaced, or the first underscore would end the run.
        leading = leading && unit == u'.';
        if (reserved || leading) {
            unit = u'_';
        }
    }
    return file;
}

// An empty result means that no path could be found. Nothing is created or reserved, so a second
// call before the file is written gives the same path.
WString NewProfilePath(const WString& name) {
    const WString file = ProfileFileName(name);
    if (file.empty()) {
        LogPrintf("No profile file for the name \"%s\"", name);
        return WString();
    }
    for (int n = 1; n <= MAX_NAME_SUFFIX; ++n) {
        // The first try has no number: when "Misc\Ann.KRS" is taken, "Misc\Ann_2.KRS" is next. A
        // file in the write folder or in the general lookup counts as taken.
        const WString path = n == 1 ? Format("Misc\\%s.KRS", file) : Format("Misc\\%s_%d.KRS", file, n);
        if (!ProfileFileExists(path)) {
            return path;
        }
    }
    LogPrintf("No profile made for %s: Misc\\%s_%d.KRS is taken too", name, file, MAX_NAME_SUFFIX);
    return WString();
}
