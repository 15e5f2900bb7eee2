#include "data/builder/CharacterContent.h"

#include "characters/CharacterDefinition.h"
#include "core/Format.h"
#include "data/builder/FigureBuilder.h"
#include "render/Animation.h"
#include "render/SkeletonFileWriter.h"

#include <vector>

namespace {

// The kick: the standing pose with the right knee drawn up, the leg swung forward and back down.
Animation MakeKick() {
    Animation kick = MakeFigureAnimation(u"Stand0");
    if (kick.Frames.count == 0) {
        return kick;
    }
    const AnimationFrame stand = kick.Frames.data[0];
    kick.Frames.SetSize(4);
    const float swing[] = {0.0f, -0.35f, -1.4f, 0.0f};
    const float durations[] = {0.12f, 0.1f, 0.25f, 0.0f};
    std::int32_t thigh = -1;
    std::int32_t shin = -1;
    for (std::uint32_t c = 0; c < kick.ChannelNames.count; ++c) {
        if (kick.ChannelNames.data[c] == u"ThighR") {
            thigh = static_cast<std::int32_t>(c);
        } else if (kick.ChannelNames.data[c] == u"ShinR") {
            shin = static_cast<std::int32_t>(c);
        }
    }
    kick.Length = 0.0f;
    for (std::uint32_t f = 0; f < 4; ++f) {
        AnimationFrame& frame = kick.Frames.data[f];
        frame = stand;
        frame.duration = durations[f];
        kick.Length += durations[f];
        if (thigh >= 0 && static_cast<std::uint32_t>(thigh) < frame.keys.count) {
            Quat& rotation = frame.keys.data[thigh].rotation;
            rotation = QuatMultiply(Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, swing[f]), rotation);
        }
        if (shin >= 0 && static_cast<std::uint32_t>(shin) < frame.keys.count && f == 1) {
            Quat& rotation = frame.keys.data[shin].rotation;
            rotation = QuatMultiply(Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, 0.9f), rotation);
        }
    }
    return kick;
}

// Every joint bends about both axes within modest stops.
void SetJointStops(CharacterDefinition& definition) {
    for (RagdollJoint& joint : definition.Joints) {
        joint.LimitAngle1 = 1;
        joint.MinAngle1 = -45.0f;
        joint.MaxAngle1 = 45.0f;
        joint.StopERP1 = 0.8f;
        joint.LimitAngle2 = 1;
        joint.MinAngle2 = -25.0f;
        joint.MaxAngle2 = 25.0f;
        joint.StopERP2 = 0.8f;
    }
}

// Chase, far chase, low and high views from behind the figure (it faces +z), all looking at the chest.
void SetCameraPresets(CharacterDefinition& definition) {
    const Vec3 offsets[] = {
        {0.0f, 22.0f, -48.0f}, {0.0f, 35.0f, -95.0f}, {0.0f, 10.0f, -30.0f}, {0.0f, 110.0f, -55.0f}};
    for (int i = 0; i < CharacterDefinition::CAMERA_PRESET_FILES; ++i) {
        kxCamMode& mode = definition.CamModes[i];
        mode.mode = static_cast<std::uint32_t>(i);
        mode.offset = offsets[i];
        mode.lookAt = {0.0f, 14.0f, 0.0f};
    }
}

// The figure's folder in that frame, its sounds, its presets and
// "Characters\<name>.KXC" naming the fight moves.
bool WriteCharacter(const WString& name, const std::vector<WString>& animations,
                    const std::vector<WString>& actions, const FigureFrame& figure) {
    const WString folder = u"Characters\\" + name;
    if (!WriteFigureFolder(folder, animations, FIGURE_ROOT_MOTION, figure) ||
        !WriteFigureSound(folder + u"\\Run.wav", FIGURE_SOUND_STEPS) ||
        !WriteFigureSound(folder + u"\\Jump.wav", FIGURE_SOUND_JUMP)) {
        return false;
    }
    CharacterDefinition definition;
    LoadCharacterDefinition(definition, name + u".KXC");
    SetJointStops(definition);
    definition.ActionFiles = actions;
    SetCameraPresets(definition);
    return definition.Joints.size() + 1 == FigureBoneNames().size() && WriteCharacterDefinition(definition) &&
           definition.SaveCameraPresets();
}

} // namespace

bool WriteCharacterContent() {
    const WString runnerFolder = u"Characters\\Runner";
    if (!WriteCharacter(u"Runner", CharacterAnimationNames(),
                        {runnerFolder + u"\\Punch.xml", runnerFolder + u"\\Kick.xml"}, {}) ||
        !WriteAnimationFile(runnerFolder + u"\\Punch.KXA", MakeFigureAnimation(u"AttackH1")) ||
        !WriteAnimationFile(runnerFolder + u"\\Kick.KXA", MakeKick())) {
        return false;
    }
    // The driver figure sits on its car's seat point, facing the way the car does.
    return WriteCharacter(u"Rider", RiderAnimationNames(), {}, {FIGURE_ORIGIN_HIP, true}) &&
           WriteFigureSound(u"Characters\\Rider\\Fall1.WAV", FIGURE_SOUND_FALL);
}
