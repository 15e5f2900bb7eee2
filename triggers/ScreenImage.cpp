/*
 * Script commands that cover the screen, relay a firing or draw a model, reached through handler
 * tables filled by their constructors. The screen image runs on one clock: showing sets it to 0,
 * updates advance it, and drawing derives the opacity from it, so no separate flag says whether it
 * is visible. Texture, shader and model instance are raw pointers owned by their command, and the
 * helpers that delete them also null them. In-game drawing needs an instance made earlier, while
 * drawing as a trigger makes one on demand.
 */
#include "triggers/ScreenImage.h"

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/TriggerRender.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "triggers/EntityCommands.h"
#include "triggers/TriggerGame.h"

#include <cmath>
#include <numbers>

const RegistryName kxScreenImageName("kxScreenImage");
const RegistryName kxTextNoteName("kxTextNote");
const RegistryName kxShowModelName("kxShowModel");

namespace {

constexpr float PI = std::numbers::pi_v<float>;
// How far before the hold's end a reset puts the clock.
constexpr float SKIP_MARGIN = 0.001f;

VideoDevice* ScreenImageDevice() {
    return static_cast<VideoDevice*>(Engine.video);
}

Matrix44 PlacementMatrix(const Quat& rotation, const Vec3& position) {
    return Matrix::FromRotationPosition(QuatToMatrix34(rotation), position);
}

} // namespace

// ---- kxScreenImage ----

kxScreenImage::kxScreenImage() {
    HandlerTable<kxScreenImage>::Get().FillOnce([](HandlerTable<kxScreenImage>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxScreenImage, std::uint32_t, &kxScreenImage::Show>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxScreenImage, &kxScreenImage::SkipToFadeOut>);
        table.Add(kxUpdateName.id, [](kxScreenImage& self, void* payload, std::uint32_t size, std::uint32_t) {
            // A payload that does not yield a float is ignored and the clock stands still for that
            // update.
            if (const auto* dt = PayloadAs<float>(payload, size)) {
                self.Advance(*dt);
            }
        });
        table.Add(kxRenderName.id, SizedHandler<kxScreenImage, RenderPassContext, &kxScreenImage::Draw>);
    });
}

// The texture and shader pointers are left out on purpose: both objects would otherwise delete the
// same resources in their destructors.
kxScreenImage::kxScreenImage(const kxScreenImage& other)
    : EngineObject(other), FadeIn(other.FadeIn), Wait(other.Wait), FadeOut(other.FadeOut), Color(other.Color),
      Image(other.Image), Shader(other.Shader), SpareVec2(other.SpareVec2), SpareA(other.SpareA),
      SpareB(other.SpareB), LinkFXVolume(other.LinkFXVolume) {}

kxScreenImage::~kxScreenImage() {
    ReleaseResources();
}

// Nulling the pointers makes repeated calls harmless, which Advance relies on, since it calls this
// at every update while idle.
void kxScreenImage::ReleaseResources() {
    delete ImageShader;
    ImageShader = nullptr;
    delete ImageTexture;
    ImageTexture = nullptr;
}

void kxScreenImage::Show(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    if (VideoDevice* device = ScreenImageDevice()) {
        ReleaseResources();
        // An empty name leaves the texture null, and Draw then fills the screen with the flat
        // colour.
        if (!Image.empty()) {
            ImageTexture = device->LoadTexture(Image);
        }
        ImageShader = device->LoadShader(Shader, VarTree());
        if (ImageShader != nullptr && TheSpriteRenderer != nullptr) {
            ImageShader->SetParent(TheSpriteRenderer);
        }
    }
    // Set even without a video device, so the targets fire at the same point of the clock whether
    // or not anything can be drawn.
    Elapsed = 0.0f;
}

void kxScreenImage::SkipToFadeOut() {
    if (Showing()) {
        // With FadeIn 0.5 and Wait 2 the clock goes to 2.499, and an update of 0.016 takes it past
        // 2.5 and fires. A reset during the fade-in skips the rest of it; one during the fade-out
        // returns to full opacity and lets the targets fire again.
        Elapsed = HoldEnd() - SKIP_MARGIN;
    }
}

void kxScreenImage::Advance(float dt) {
    if (!Showing()) {
        // The release comes one update after the clock passes the end, because this test precedes
        // the step below.
        ReleaseResources();
        return;
    }
    // Taken before the step, so that the crossing is seen in exactly one update. A single long
    // step that jumps over the whole fade-out still fires the targets.
    const bool holding = Elapsed < HoldEnd();
    Elapsed += dt;
    if (holding && Elapsed >= HoldEnd()) {
        FireTargets(0);
    }
}

// With FadeIn 0.5, Wait 2 and FadeOut 0.5, the factor is 0.5 at 0.25, 1 at 1.0, and 0.5 at 2.75,
// where y is 0.25; at 3.0 the result is false. The strict comparisons also keep a phase of length
// 0 from being entered, so neither division has a zero divisor.
bool kxScreenImage::FadeFactor(float& out) const {
    if (Elapsed < FadeIn) {
        out = Elapsed / FadeIn;
        return true;
    }
    const float x = Elapsed - FadeIn;
    if (x < Wait) {
        out = 1.0f;
        return true;
    }
    const float y = x - Wait;
    if (y < FadeOut) {
        out = 1.0f - y / FadeOut;
        return true;
    }
    return false;
}

void kxScreenImage::Draw(RenderPassContext& pass) {
    VideoDevice* device = ScreenImageDevice();
    float fade = 0.0f;
    if (pass.pass != PASS_SCREEN_IMAGE || device == nullptr || TheSpriteRenderer == nullptr ||
        !FadeFactor(fade)) {
        return;
    }
    Colour4 colour = Color;
    // Only the opacity fades; the author's own alpha is scaled, so an alpha of 0.5 peaks at 0.5.
    colour[3] *= fade;
    // The whole back buffer in pixels, read at each draw so that a changed size is followed. It
    // serves as the clip and as the sprite's area, which stretches the image to the screen
    // whatever its proportions.
    const FloatRect screen{0.0f, 0.0f, static_cast<float>(device->backBufferWidth),
                           static_cast<float>(device->backBufferHeight)};
    TheSpriteRenderer->PushClipIntersect(TheSpriteRenderer, screen, 0.0f, 1.0f);
    if (ImageTexture != nullptr) {
        TheSpriteRenderer->DrawSprite(ImageTexture, GetTextureRect(*ImageTexture), screen, colour,
                                      ImageShader);
    } else {
        TheSpriteRenderer->DrawRect(screen, colour, ImageShader);
    }
    TheSpriteRenderer->PopClip();
}

// The order is the file format: Load reads the same sequence, and a field added here needs a
// revision test there.
void kxScreenImage::Save(SerialWriter& writer) {
    writer.PutSwappedFloat(FadeIn);
    writer.PutSwappedFloat(Wait);
    writer.PutSwappedFloat(FadeOut);
    for (float component : Color) {
        writer.PutSwappedFloat(component);
    }
    writer.WriteString(Image);
    writer.WriteString(Shader);
    writer.WriteVec2(SpareVec2);
    writer.PutSwapped(SpareA);
    writer.PutSwapped(SpareB);
    WriteByte(writer, LinkFXVolume);
    kxTrigger::Save(writer);
}

void kxScreenImage::Load(SerialReader& reader) {
    FadeIn = reader.ReadF32();
    Wait = reader.ReadF32();
    FadeOut = reader.ReadF32();
    for (float& component : Color) {
        component = reader.ReadF32();
    }
    reader.ReadString(Image);
    reader.ReadString(Shader);
    // Data of revision 1 does not hold these three fields; they keep their values, and reading
    // goes straight on.
    if (reader.dataRevision != 1) {
        reader.ReadVec2(SpareVec2);
        SpareA = reader.ReadU32();
        SpareB = reader.ReadU32();
    }
    // Showing compares with less-than, so a clock exactly at the total length is idle. The three
    // lengths must have been read before this, and a fixed start value would not do for a longer
    // Wait.
    Elapsed = TotalLength();
    if (reader.dataRevision >= 14) {
        LinkFXVolume = ReadByte(reader);
    }
    kxTrigger::Load(reader);
}

// ---- kxTextNote ----

kxTextNote::kxTextNote() {
    HandlerTable<kxTextNote>::Get().FillOnce([](HandlerTable<kxTextNote>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxTextNote, std::uint32_t, &kxTextNote::Relay>);
    });
}

void kxTextNote::Relay(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    // The parameter refers to the message's payload. The copy ensures that the network and the
    // targets get the same number even if the payload changes in between.
    const std::uint32_t received = value;
    NetForward(received);
    FireTargetsWith(received, 0);
}

void kxTextNote::Save(SerialWriter& writer) {
    writer.WriteString(Text);
    kxTrigger::Save(writer);
}

void kxTextNote::Load(SerialReader& reader) {
    reader.ReadString(Text);
    kxTrigger::Load(reader);
}

// ---- kxShowModel ----

Quat MeshCameraRotation(const Quat& meshRotation) {
    // The turns change the quaternion in place, hence the copy. Rotations do not commute, so the
    // three steps must stay in this order, with the conjugate last.
    Quat q = meshRotation;
    Quat::Roll(q, PI / 2.0f);
    Quat::Pitch(q, -PI / 2.0f);
    Quat::Yaw(q, PI / 2.0f);
    return QuatConjugate(q);
}

kxShowModel::kxShowModel() {
    HandlerTable<kxShowModel>::Get().FillOnce([](HandlerTable<kxShowModel>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxShowModel, std::uint32_t, &kxShowModel::Show>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxShowModel, &kxShowModel::OnReset>);
        table.Add(kxTriggerDestroyName.id, TriggerHandler<kxShowModel, &kxShowModel::OnDestroy>);
        table.Add(kxRenderName.id, SizedHandler<kxShowModel, RenderPassContext, &kxShowModel::DrawInGame>);
        table.Add(kxTriggerRenderName.id,
                  SizedHandler<kxShowModel, kxTriggerRender, &kxShowModel::DrawAsTrigger>);
        table.Add(kxTriggerOrientationName.id,
                  SizedHandler<kxShowModel, kxTriggerOrientation, &kxShowModel::OnTriggerOrientation>);
    });
}

kxShowModel::kxShowModel(const kxShowModel& other)
    : EngineObject(other), Subjects(other.Subjects), Offset(other.Offset), Rotation(other.Rotation),
      Model(other.Model), Collision(other.Collision) {}

kxShowModel::~kxShowModel() {
    DeleteInstance();
}

Matrix44 kxShowModel::Placement() const {
    return PlacementMatrix(Rotation, Offset);
}

void kxShowModel::DeleteInstance() {
    delete ModelInstance;
    ModelInstance = nullptr;
}

void kxShowModel::MakeInstance() {
    DeleteInstance();
    // The qualified name is needed because the member Model, the file name, hides the class of the
    // same name.
    ModelInstance = new ::Model(Model, u"");
    TriggerGame* game = TriggerGameOf(header);
    // Without a game, or without a shader scope in it, the instance is made all the same and
    // simply has no parent.
    if (ShaderVarSet* scope = game != nullptr ? game->WorldShaderVariables() : nullptr) {
        ModelInstance->SetParent(scope);
    }
}

void kxShowModel::Show(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    const std::uint32_t received = value;
    NetForward(received);
    MakeInstance();
    TriggerGame* game = TriggerGameOf(header);
    kxCamera* camera = game != nullptr ? game->GameCamera() : nullptr;
    // The instance exists at this point because MakeInstance has just run, but its mesh data can
    // be null, so the camera move is skipped then.
    const MeshData* mesh = ModelInstance->data;
    if (camera != nullptr && mesh != nullptr && mesh->cameras.count > 0) {
        // Further cameras in the mesh are ignored.
        const MeshCamera& shot = mesh->cameras.data[0];
        camera->Position = shot.position;
        camera->Rotation = MeshCameraRotation(shot.rotation);
        // The mesh holds degrees and the camera takes radians: 90 becomes about 1.571.
        camera->SetFov(shot.fov * PI / 180.0f);
    }
    FireTargetsWith(received, 0);
}

void kxShowModel::OnReset() {
    DeleteInstance();
}

void kxShowModel::OnDestroy(void* payload) {
    // The instance goes before the base's release; the destructor later finds a null pointer and
    // has nothing left to delete.
    DeleteInstance();
    kxTrigger::Release(payload);
}

void kxShowModel::DrawInGame(RenderPassContext& pass) {
    // No instance is made here, so the model stays out of the game until one exists, and a reset
    // hides it again. The second test skips passes that the model's materials for this technique
    // do not take part in.
    if (ModelInstance == nullptr || (ModelInstance->GetPassMask(pass.techniqueKey) & pass.passBit) == 0) {
        return;
    }
    const Matrix44 own = Placement();
    const auto pass32 = static_cast<std::uint32_t>(pass.pass);
    if (Subjects.empty()) {
        ModelInstance->Draw(own, pass32, pass.techniqueKey);
        return;
    }
    // The box is in the model's own space and is the same for all subjects; it is moved to each
    // placement below.
    const Box box{ModelInstance->centre, ModelInstance->halfExtents};
    // Works on a copy, because the messages sent inside the loop run other objects' handlers,
    // which could change the member list.
    for (std::uint32_t subject : std::vector<std::uint32_t>(Subjects)) {
        Matrix44 m = MATRIX44_IDENTITY;
        for (std::uint32_t targetId : AskLink(owner, subject).ids) {
            MessageHandler* target = owner != nullptr ? owner->Find(targetId) : nullptr;
            if (target != nullptr) {
                kxTargetMessage ask;
                kxOrientation placement;
                // The target message is asked first because it also carries hit points; the plain
                // orientation is the fallback for objects that do not answer it.
                if (target->HandleMessage(kxTargetMessageName.id, &ask, sizeof ask, 0) != 0) {
                    // An entity that reports hit points and has none left.
                    if (ask.value.x == 0.0f && ask.value.y != 0.0f) {
                        continue;
                    }
                    // The command's own placement acts as an offset from the target: with no
                    // rotation, a target at (10, 0, 0) and an Offset of (0, 2, 0) put the model at
                    // (10, 2, 0).
                    m = Matrix44Multiply(PlacementMatrix(ask.rotation, ask.position), own);
                } else if (target->HandleMessage(kxOrientationName.id, &placement, sizeof placement, 0) !=
                           0) {
                    m = Matrix44Multiply(PlacementMatrix(placement.rotation, placement.position), own);
                }
            }
            const Box placed = TransformBox(box, m);
            // The visibility test uses the sphere around the placed box, whose radius is the
            // length of the half extents: (1, 2, 2) gives 3. Without a camera in the pass the
            // model is drawn untested.
            if (pass.camera == nullptr ||
                pass.camera->SphereVisible(placed.centre,
                                           std::sqrt(placed.halfExtents.x * placed.halfExtents.x +
                                                     placed.halfExtents.y * placed.halfExtents.y +
                                                     placed.halfExtents.z * placed.halfExtents.z))) {
                ModelInstance->Draw(m, pass32, pass.techniqueKey);
            }
        }
    }
}

void kxShowModel::DrawAsTrigger(kxTriggerRender& render) {
    // Lets the model be seen before the command has ever fired. The instance stays afterwards, so
    // later calls reuse it.
    if (ModelInstance == nullptr) {
        MakeInstance();
    }
    const Matrix44 own = Placement();
    if (Subjects.empty()) {
        ModelInstance->Draw(own, render.passIndex, 0);
        return;
    }
    // Here the subjects themselves are asked for their placement, not the targets they stand for
    // as in DrawInGame. A subject that is not found or does not answer gets no model.
    for (std::uint32_t subject : Subjects) {
        MessageHandler* object = owner != nullptr ? owner->Find(subject) : nullptr;
        kxTriggerOrientation placement;
        if (object != nullptr &&
            object->HandleMessage(kxTriggerOrientationName.id, &placement, sizeof placement, 0) != 0) {
            ModelInstance->Draw(
                Matrix44Multiply(PlacementMatrix(placement.rotation, placement.position), own),
                render.passIndex, 0);
        }
    }
}

// Answers the question DrawAsTrigger puts to its subjects, using the command's own placement even
// when it has subjects of its own.
void kxShowModel::OnTriggerOrientation(kxTriggerOrientation& placement) {
    placement.position = Offset;
    placement.rotation = Rotation;
}

void kxShowModel::Save(SerialWriter& writer) {
    writer.WriteString(Model);
    WriteByte(writer, Collision);
    WriteLinkList(writer, Subjects);
    writer.WriteVec3(Offset);
    writer.PutSwappedFloat(Rotation.x);
    writer.PutSwappedFloat(Rotation.y);
    writer.PutSwappedFloat(Rotation.z);
    writer.PutSwappedFloat(Rotation.w);
    kxTrigger::Save(writer);
}

void kxShowModel::Load(SerialReader& reader) {
    reader.ReadString(Model);
    Collision = ReadByte(reader);
    // The older branch below appends, so without this a second load would add to the earlier
    // subjects.
    Subjects.clear();
    if (reader.dataRevision >= 16) {
        ReadLinkList(reader, Subjects);
    } else {
        std::uint32_t subject = 0;
        // Data before revision 16 holds a single subject instead of a list. It becomes a list of
        // one, or an empty list when the read reports none, which makes the model draw at its own
        // placement.
        if (reader.ReadObject(subject) != 0) {
            Subjects.push_back(subject);
        }
    }
    reader.ReadVec3(Offset);
    Rotation.x = reader.ReadF32();
    Rotation.y = reader.ReadF32();
    Rotation.z = reader.ReadF32();
    Rotation.w = reader.ReadF32();
    kxTrigger::Load(reader);
}
