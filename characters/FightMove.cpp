/*
 * Builds a character's fight moves from XML files with expat. LoadFightMove checks the name, looks
 * for an already loaded move, and otherwise makes one and parses its file, during which
 * OnFightMoveElement fills the move attribute by attribute. A Combo attribute calls LoadFightMove
 * again from inside the handler, so a whole graph of files loads depth first from one call. The
 * definition's MovesByFile map is the shared state that ends this recursion.
 */
#include "characters/FightMove.h"

#include "characters/CharacterDefinition.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/PathRules.h"
#include "platform/win32/CodePage.h"
#include "render/Animation.h"

#include <climits>
#include <expat.h>
#include <memory>
#include <new>
#include <string>

namespace {

struct KeyName {
    const char* name;
    std::uint32_t code;
};

constexpr KeyName KEY_NAMES[] = {
    {"AK_HIPUNCH", AK_HIPUNCH}, {"AK_LOPUNCH", AK_LOPUNCH}, {"AK_HIKICK", AK_HIKICK},
    {"AK_LOKICK", AK_LOKICK},   {"AK_WALK", AK_WALK},       {"AK_RUN", AK_RUN},
    {"AK_JUMP", AK_JUMP},
};

WString FromUtf8(const char* text) {
    // Null becomes an empty string here, so callers can pass attribute text on unchecked.
    return text != nullptr ? win32::FromUtf8(text) : WString();
}

// True when the name stays inside the data folders: not absolute (a leading separator or a drive), and
// no ".." that climbs above the data root.
bool StaysInDataFolders(const WString& name) {
    return !IsRootedPath(name) && !ClimbsAboveStart(name);
}

// The whole stream as bytes; empty when it holds none or the memory cannot be had.
std::string ReadAll(ReadStream& stream) {
    std::string bytes;
    if (stream.size <= 0) {
        return bytes;
    }
    try {
        bytes.resize(static_cast<std::size_t>(stream.size));
    } catch (const std::bad_alloc&) {
        return std::string();
    }
    const std::int32_t read = stream.Read(bytes.data(), stream.size);
    // Cut to what was really read: a short read keeps its bytes, and a failed one gives an empty
    // text, which expat rejects for having no root element.
    bytes.resize(static_cast<std::size_t>(read > 0 ? read : 0));
    return bytes;
}

void AppendTrack(DynArray<AnimationTrack>& tracks, const char* path) {
    // A new animation is made even when another track names the same file, so each track has its
    // own and ~FightMove can delete them one by one.
    auto* animation = new Animation(FromUtf8(path), true);
    tracks.Resize(tracks.count + 1, AnimationTrack(animation));
}

// Values are applied at the start tag, so the end tag has nothing left to do.
void IgnoreEndElement(void*, const char*) {}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

} // namespace

// Combos are left alone because several moves may point to the same one.
FightMove::~FightMove() {
    for (std::uint32_t i = 0; i < BeginTracks.count; ++i) {
        delete BeginTracks.data[i].Animation;
    }
    for (std::uint32_t i = 0; i < EndTracks.count; ++i) {
        delete EndTracks.data[i].Animation;
    }
}

std::uint32_t FightKeyFromName(const char* name) {
    if (name == nullptr) {
        return AK_NONE;
    }
    for (const KeyName& key : KEY_NAMES) {
        if (EqualsNoCaseA(name, key.name)) {
            return key.code;
        }
    }
    return AK_NONE;
}

void OnFightMoveElement(void* userData, const char*, const char** attributes) {
    auto* parse = static_cast<FightMoveParse*>(userData);
    if (parse == nullptr || parse->targets == nullptr || parse->targets->empty() || attributes == nullptr) {
        return;
    }
    // This is the move LoadFightMove appended just before parsing. Combos loaded below go into the
    // move's own list, so the last entry of targets stays the same for the whole file.
    FightMove* move = parse->targets->back();
    CharacterDefinition& definition = *parse->definition;
    for (const char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
        const char* name = attribute[0];
        const char* value = attribute[1];
        if (EqualsNoCaseA(name, "Key")) {
            move->Key = FightKeyFromName(value);
        } else if (EqualsNoCaseA(name, "KeyModifier")) {
            // Codes are combined rather than replaced, so AK_RUN in one element and AK_JUMP in
            // another give 64 | 128 = 192. An unknown name adds 0 and changes nothing.
            move->KeyModifier |= FightKeyFromName(value);
        } else if (EqualsNoCaseA(name, "Begin")) {
            AppendTrack(move->BeginTracks, value);
        } else if (EqualsNoCaseA(name, "End")) {
            AppendTrack(move->EndTracks, value);
        } else if (EqualsNoCaseA(name, "Combo")) {
            // The nested file gets its own parser and parse state, with this move's Combos as its
            // target list, so the outer parse continues undisturbed afterwards.
            LoadFightMove(definition, FromUtf8(value), move->Combos);
        } else if (EqualsNoCaseA(name, "Damage")) {
            move->Damage = ToFloat(FromUtf8(value));
        } else if (EqualsNoCaseA(name, "Force")) {
            move->Force = ToFloat(FromUtf8(value));
        } else if (EqualsNoCaseA(name, "RagdollTime")) {
            move->RagdollTime = ToFloat(FromUtf8(value));
        } else if (EqualsNoCaseA(name, "BeginSound")) {
            move->BeginSound = FromUtf8(value);
        } else if (EqualsNoCaseA(name, "HitSound")) {
            move->HitSound = FromUtf8(value);
        } else if (EqualsNoCaseA(name, "EndSound")) {
            move->EndSound = FromUtf8(value);
        } else if (EqualsNoCaseA(name, "DamageBone")) {
            const WString bone = FromUtf8(value);
            // Bone names are turned into indices now, so BoneNames must be filled before any move
            // is loaded. With the names Root and Hand, the value "hand" stores 1; a name that
            // matches no bone stores nothing.
            for (std::size_t i = 0; i < definition.BoneNames.size(); ++i) {
                if (EqualsNoCase(definition.BoneNames[i], bone)) {
                    move->DamageBones.push_back(static_cast<std::int32_t>(i));
                    break;
                }
            }
        }
    }
}

void LoadFightMove(CharacterDefinition& definition, const WString& fileName,
                   std::vector<FightMove*>& targets) {
    if (!StaysInDataFolders(fileName)) {
        LogPrintf("Fight move %s refused: outside the data folders", fileName);
        return;
    }
    const auto known = definition.MovesByFile.find(fileName);
    if (known != definition.MovesByFile.end()) {
        // The shared move may still be in the middle of its own parse when combos lead back to it;
        // only the pointer is taken here.
        targets.push_back(known->second);
        return;
    }
    if (!FileExists(fileName)) {
        return;
    }
    auto* move = new FightMove();
    // Both entries must exist before parsing starts. The handler writes to the last move of
    // targets, and the map entry stops endless recursion: if A names B and B names A, the second
    // request for A finds it in the map.
    targets.push_back(move);
    definition.MovesByFile[fileName] = move;

    std::unique_ptr<ReadStream> stream(OpenFile(fileName));
    const std::string text = ReadAll(*stream);
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    bool parsed = false;
    // XML_Parse takes its length as an int, so a longer text is not parsed and counts as an error.
    if (parser != nullptr && text.size() <= static_cast<std::size_t>(INT_MAX)) {
        // The parse state can live on the stack because XML_Parse runs all handlers before it
        // returns.
        FightMoveParse parse{&definition, &targets};
        XML_SetUserData(parser.get(), &parse);
        XML_SetElementHandler(parser.get(), OnFightMoveElement, IgnoreEndElement);
        parsed =
            XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    }
    if (!parsed) {
        LogPrintf("%s contains errors", fileName);
    }
}
