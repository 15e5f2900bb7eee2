/*
 * Fills a figure kind's definition from its character file and folder, writes the file back, and
 * looks definitions up by name id in one shared list. Loading first walks the skeleton's bones,
 * which gives one default joint per link between bones; the file's records then overwrite the
 * joints whose two bone names match, and records without a match are appended. The file's action
 * names lead to the fight moves, and camera presets and animations follow from the folder. Lookups
 * fill the list first, under a lock, and hand out pointers into it.
 */
#include "characters/CharacterDefinition.h"

#include "core/CriticalSection.h"
#include "core/Format.h"
#include "core/NameId.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "platform/win32/Random.h"
#include "render/Animation.h"
#include "render/Skeleton.h"

#include <map>
#include <memory>
#include <utility>

namespace {

// A joint record holds two string counts and ten values at least.
constexpr std::uint64_t MIN_JOINT_RECORD_BYTES = 48;
// An action is one string, which takes at least its four-byte count even when empty.
constexpr std::uint64_t MIN_ACTION_BYTES = 4;
// From version 1 a joint record carries the two angle flags, from version 2 the action list
// follows the joints; the reader tests for both, so a new field needs a higher number and a test
// of its own.
constexpr std::uint32_t CURRENT_VERSION = 2;

// The list's lock, made on first use and kept for the whole program.
CriticalSection& CharacterListLock() {
    // The language lets one thread run a local static's initialiser while others wait, so making
    // the lock needs no further lock.
    static auto* lock = new InitializedCriticalSection();
    return *lock;
}

// Depth first, parents before children: the bone's name, then per child its joint and its subtree.
void CollectBones(CharacterDefinition& definition, const Bone& bone, std::uint32_t depth) {
    // Pushed before the children are visited: a root with children A and B, where A has a child
    // A1, gives root, A, A1, B. Fight moves name their striking bones by this index, so another
    // order would strike with other bones.
    definition.BoneNames.push_back(bone.Name);
    for (const Bone& child : bone.Children) {
        RagdollJoint joint;
        joint.ParentBone = bone.Name;
        joint.ChildBone = child.Name;
        joint.Depth = depth;
        definition.Joints.push_back(joint);
        CollectBones(definition, child, depth + 1);
    }
}

// The definition's joints by parent and child bone name, ignoring case: built once per file, the first
// joint of a pair in list order as a search from the front would find it.
class JointIndex {
public:
    explicit JointIndex(CharacterDefinition& definition) : definition(definition) {
        for (std::size_t i = 0; i < definition.Joints.size(); ++i) {
            const RagdollJoint& joint = definition.Joints[i];
            // emplace leaves an existing key alone, which is what lets the first of two equal
            // pairs win. Positions are stored rather than pointers because Joints may reallocate
            // as it grows.
            index.emplace(Key{joint.ParentBone, joint.ChildBone}, i);
        }
    }

    RagdollJoint& FindOrAppend(const WString& parent, const WString& child) {
        // The position offered is the one push_back is about to fill: with 5 joints a new pair is
        // stored as 5. The returned reference holds until the next append.
        auto [it, added] = index.emplace(Key{parent, child}, definition.Joints.size());
        if (added) {
            RagdollJoint joint;
            joint.ParentBone = parent;
            joint.ChildBone = child;
            definition.Joints.push_back(joint);
        }
        return definition.Joints[it->second];
    }

private:
    using Key = std::pair<WString, WString>;
    struct KeyLess {
        bool operator()(const Key& a, const Key& b) const {
            // Child names decide when neither parent name sorts before the other, so ("Hip",
            // "leg") and ("hip", "Leg") are one key.
            if (LessNoCase(a.first, b.first)) {
                return true;
            }
            return !LessNoCase(b.first, a.first) && LessNoCase(a.second, b.second);
        }
    };

    CharacterDefinition& definition;
    std::map<Key, std::size_t, KeyLess> index;
};

// One joint record into the definition; false (nothing applied) when the record is cut short.
bool ReadJointRecord(BoundedReader& reader, std::uint32_t version, CharacterDefinition& definition,
                     JointIndex& joints) {
    const WString parent = reader.String();
    const WString child = reader.String();
    RagdollJoint values;
    values.Mass = reader.F32();
    values.UnusedValue = reader.U32();
    // Version 0 records have no flag here; reading one would shift each later value by four bytes.
    if (version >= 1) {
        values.LimitAngle1 = reader.U32();
    }
    values.MinAngle1 = reader.F32();
    values.MaxAngle1 = reader.F32();
    values.StopCFM1 = reader.F32();
    values.StopERP1 = reader.F32();
    if (version >= 1) {
        values.LimitAngle2 = reader.U32();
    }
    values.MinAngle2 = reader.F32();
    values.MaxAngle2 = reader.F32();
    values.StopCFM2 = reader.F32();
    values.StopERP2 = reader.F32();
    // One test covers all the reads above, and it comes before FindOrAppend so that a cut record
    // does not leave an empty joint behind.
    if (reader.Failed()) {
        return false;
    }
    RagdollJoint& joint = joints.FindOrAppend(parent, child);
    const std::uint32_t limit1 = joint.LimitAngle1;
    const std::uint32_t limit2 = joint.LimitAngle2;
    // The joint keeps its own spelling of the names and the depth from the bone walk, since the
    // assignment below replaces the whole record.
    values.ParentBone = joint.ParentBone;
    values.ChildBone = joint.ChildBone;
    values.Depth = joint.Depth;
    if (version < 1) {
        values.LimitAngle1 = limit1;
        values.LimitAngle2 = limit2;
    }
    joint = values;
    return true;
}

void ReadCharacterFile(CharacterDefinition& definition, ReadStream& stream) {
    BoundedReader reader(stream);
    reader.Skip(3);
    reader.U32();
    reader.U32();
    const std::uint32_t version = reader.U32();
    const std::uint32_t jointCount = reader.U32();
    // The count is checked against the bytes left before it is used: 1000 joints need at least
    // 48000 bytes.
    if (reader.Failed() || !reader.Fits(jointCount, MIN_JOINT_RECORD_BYTES)) {
        return;
    }
    // Built after the bone walk, so that the records land on the walked joints.
    JointIndex joints(definition);
    for (std::uint32_t i = 0; i < jointCount; ++i) {
        if (!ReadJointRecord(reader, version, definition, joints)) {
            return;
        }
    }
    if (version < 2) {
        return;
    }
    const std::uint32_t actionCount = reader.U32();
    if (reader.Failed() || !reader.Fits(actionCount, MIN_ACTION_BYTES)) {
        return;
    }
    definition.ActionFiles.resize(actionCount);
    for (std::uint32_t i = 0; i < actionCount; ++i) {
        definition.ActionFiles[i] = reader.String();
        if (reader.Failed()) {
            // Drops the entry being read and the empty ones after it: with 3 announced and the
            // third cut short, two names stay, and their moves are already loaded.
            definition.ActionFiles.resize(i);
            return;
        }
        LoadFightMove(definition, definition.ActionFiles[i], definition.Moves);
    }
}

} // namespace

CharacterDefinition::~CharacterDefinition() {
    // Moves points at objects this map owns, so deleting through Moves as well would free them
    // twice.
    for (auto& [file, move] : MovesByFile) {
        delete move;
    }
    // The pointers are still null when loading stopped at the tag; deleting null does nothing.
    for (Animation* animation : {Stand0, Stand1, Walk, Run, Jump1, Jump2, Jump3}) {
        delete animation;
    }
    delete Skeleton;
}

bool CharacterDefinition::SaveCameraPresets() {
    bool saved = true;
    for (int i = 1; i <= CAMERA_PRESET_FILES; ++i) {
        if (!SaveCameraPreset(Format("Characters\\%s\\%d.CAM", Name, i), CamModes[i - 1])) {
            // The loop goes on after a failure, so the remaining presets are still written.
            saved = false;
        }
    }
    return saved;
}

void CharacterDefinition::Create(const Matrix44&, std::uint32_t) {}

std::uint32_t CharacterNameId(const WString& name) {
    std::string bytes;
    bytes.reserve(name.size() * 2);
    for (char16_t unit : name) {
        // Low byte first: "A" becomes 0x41, 0x00. Case is not folded, so "Guard" and "guard" are
        // hashed from different bytes.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return HashBytes(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void LoadCharacterDefinition(CharacterDefinition& definition, const WString& fileName) {
    // Cuts the dot and a three-letter extension: "Guard.KXC" has 9 characters, and the first 5 are
    // kept.
    definition.Name = Substring(fileName, 0, static_cast<int>(fileName.size()) - 4);
    definition.Skeleton = new class Skeleton(Format("Characters\\%s\\Body.KXSK", definition.Name), nullptr);
    if (definition.Skeleton->RootBone != nullptr) {
        // Must come before the file is read, because the records look for the joints made here.
        CollectBones(definition, *definition.Skeleton->RootBone, 0);
    }
    definition.Folder = u"Characters\\" + definition.Name;
    // Set ahead of the tag test, so a definition whose file is refused can still be found by name,
    // though without animations.
    definition.Id = CharacterNameId(definition.Name);

    std::unique_ptr<ReadStream> stream(OpenFile(Format("%s\\%s", u"Characters", fileName)));
    char tag[3] = {};
    if (stream->size < 10 || stream->Read(tag, 3) != 3 || tag[0] != 'K' || tag[1] != 'X' || tag[2] != '2') {
        return;
    }
    // ReadCharacterFile skips the tag itself, so it has to start at the first byte.
    stream->Seek(0, ReadStream::SEEK_FROM_START);
    ReadCharacterFile(definition, *stream);
    stream.reset();

    // Also reached when the joint or action data ended early, so such a figure still gets its
    // cameras and animations.
    for (int i = 1; i <= CharacterDefinition::CAMERA_PRESET_FILES; ++i) {
        definition.CamModes[i - 1] =
            LoadCameraPreset(Format("Characters\\%s\\%d.CAM", definition.Name, i), true);
        // The slot decides the mode, whatever the preset file held: "3.CAM" goes to slot 2 with
        // mode 2.
        definition.CamModes[i - 1].mode = static_cast<std::uint32_t>(i - 1);
    }
    const WString& folder = definition.Folder;
    definition.Stand0 = new Animation(Format("%s\\Stand0.KXA", folder), false);
    definition.Stand1 = new Animation(Format("%s\\Stand1.KXA", folder), false);
    definition.Walk = new Animation(Format("%s\\Walk.KXA", folder), false);
    definition.Run = new Animation(Format("%s\\Run.KXA", folder), false);
    definition.Jump1 = new Animation(Format("%s\\Jump1.KXA", folder), false);
    definition.Jump2 = new Animation(Format("%s\\Jump2.KXA", folder), false);
    definition.Jump3 = new Animation(Format("%s\\Jump3.KXA", folder), false);
    definition.RunSound = Format("%s\\Run.wav", folder);
    definition.JumpSound = Format("%s\\Jump.wav", folder);
}

// Writes the fields in the order ReadCharacterFile takes them; a change on one side needs the same
// change on the other.
bool WriteCharacterDefinition(const CharacterDefinition& definition) {
    ReplacingFileWriteStream file(Format("Characters\\%s.KXC", definition.Name));
    if (file.IsOpen()) {
        file.WriteBytes("KX2", 3);
        file.WriteU32(0);
        file.WriteU32(64);
        file.WriteU32(CURRENT_VERSION);
        file.WriteU32(static_cast<std::uint32_t>(definition.Joints.size()));
        for (const RagdollJoint& joint : definition.Joints) {
            file.WriteString(joint.ParentBone);
            file.WriteString(joint.ChildBone);
            file.WriteF32(joint.Mass);
            file.WriteU32(joint.UnusedValue);
            file.WriteU32(joint.LimitAngle1);
            file.WriteF32(joint.MinAngle1);
            file.WriteF32(joint.MaxAngle1);
            file.WriteF32(joint.StopCFM1);
            file.WriteF32(joint.StopERP1);
            file.WriteU32(joint.LimitAngle2);
            file.WriteF32(joint.MinAngle2);
            file.WriteF32(joint.MaxAngle2);
            file.WriteF32(joint.StopCFM2);
            file.WriteF32(joint.StopERP2);
        }
        file.WriteU32(static_cast<std::uint32_t>(definition.ActionFiles.size()));
        for (const WString& action : definition.ActionFiles) {
            file.WriteString(action);
        }
    }
    return file.Commit();
}

std::vector<CharacterDefinition*>& CharacterDefinitions() {
    // Never destroyed: the definitions stay valid for the rest of the program.
    static auto* list = new std::vector<CharacterDefinition*>();
    return *list;
}

void LoadCharacterList() {
    CriticalSectionLock hold(CharacterListLock());
    std::vector<CharacterDefinition*>& list = CharacterDefinitions();
    // Tested under the lock, so a second thread waits for the fill and then finds the entries.
    // With no character files the list stays empty and the folder is listed again on the next
    // call.
    if (!list.empty()) {
        return;
    }
    const DynArray<WString> names = ListFiles(u"Characters\\*.KXC");
    // The list has its full size, with null entries, while it is being filled; a reader therefore
    // calls LoadCharacterList first.
    list.resize(names.count);
    for (std::uint32_t i = 0; i < names.count; ++i) {
        list[i] = new CharacterDefinition();
        LoadCharacterDefinition(*list[i], names.data[i]);
    }
}

CharacterDefinition* FindCharacterById(std::uint32_t id, bool random) {
    LoadCharacterList();
    const std::vector<CharacterDefinition*>& list = CharacterDefinitions();
    for (CharacterDefinition* definition : list) {
        if (definition->Id == id) {
            return definition;
        }
    }
    // The test for an empty list also keeps the modulo from dividing by zero. With 5 definitions a
    // random 17 picks index 2.
    if (random && !list.empty()) {
        return list[static_cast<std::size_t>(win32::rand()) % list.size()];
    }
    return nullptr;
}

CharacterDefinition* FindCharacterByName(const WString& name, bool random) {
    return FindCharacterById(CharacterNameId(name), random);
}
