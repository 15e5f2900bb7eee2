#pragma once
// Script commands that show something. kxScreenImage covers the screen with an image or a flat colour
// that fades in, holds and fades out (pass 28), firing its targets as the fade-out begins; kxTextNote
// is an author's note that relays a firing with the value it got; kxShowModel shows a model at its
// own placement or on what its subjects stand for, and moves the game camera to the model's camera
// when the mesh holds one. Main thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/triggers/Trigger.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <vector>

class Model;
class ShaderInstance;
struct RenderPassContext;
struct kxTriggerRender;

extern const RegistryName kxScreenImageName;
extern const RegistryName kxTextNoteName;
extern const RegistryName kxShowModelName;

class kxScreenImage : public EngineObject<kxScreenImage, kxTrigger, kxScreenImageName> {
public:
    static constexpr std::int32_t PASS_SCREEN_IMAGE = 28;

    kxScreenImage();
    // Every saved field, not shown; no texture, no shader.
    kxScreenImage(const kxScreenImage& other);
    ~kxScreenImage() override;

    // While enabled: forwards, loads the texture and the shader (with a video device, releasing the
    // earlier ones) and starts again from the fade-in.
    virtual void Show(std::uint32_t& value);
    // While showing: back to just before the fade-out, so that the next update fires the targets.
    virtual void SkipToFadeOut();
    // The clock runs on the step as it comes; crossing the hold fires the targets; once past the end
    // the texture and the shader go.
    virtual void Advance(float dt);
    // Pass 28 only, whatever the enabled flag says; the clip it pushes is popped again.
    virtual void Draw(RenderPassContext& pass);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    float TotalLength() const { return FadeIn + Wait + FadeOut; }
    float HoldEnd() const { return FadeIn + Wait; }
    // The opacity factor at Elapsed; false when nothing is drawn (idle).
    bool FadeFactor(float& out) const;
    bool Showing() const { return Elapsed < TotalLength(); }

    float Elapsed = 10001.0f;
    Texture* ImageTexture = nullptr;
    ShaderInstance* ImageShader = nullptr;
    float FadeIn = 0.5f;
    float Wait = 10000.0f;
    float FadeOut = 0.5f;
    Colour4 Color{1.0f, 1.0f, 1.0f, 1.0f};
    WString Image;
    WString Shader = u"kxSprite_Alpha.KXS";
    Vec2 SpareVec2;
    std::uint32_t SpareA = 18;
    std::uint32_t SpareB = 18;
    std::uint8_t LinkFXVolume = 1;

private:
    void ReleaseResources();
};

class kxTextNote : public EngineObject<kxTextNote, kxTrigger, kxTextNoteName> {
public:
    kxTextNote();

    // While enabled: forwards, then fires the targets with the value received.
    virtual void Relay(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    WString Text = u"Text";
};

class kxShowModel : public EngineObject<kxShowModel, kxTrigger, kxShowModelName> {
public:
    kxShowModel();
    ~kxShowModel() override;
    // The saved fields; the copy makes its own instance when it needs one.
    kxShowModel(const kxShowModel& other);

    // While enabled: forwards, makes the instance (the earlier one goes), moves the game camera to
    // the mesh's camera when it has one, fires the targets with the value received.
    virtual void Show(std::uint32_t& value);
    virtual void OnReset();
    virtual void OnDestroy(void* payload);
    // At O without subjects (no frustum test); else once per answering target of each subject, when
    // its box passes the camera's frustum.
    virtual void DrawInGame(RenderPassContext& pass);
    // Makes the instance when there is none; at O, or at each subject's trigger placement.
    virtual void DrawAsTrigger(kxTriggerRender& render);
    virtual void OnTriggerOrientation(kxTriggerOrientation& placement);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // The command's own placement: Rotation with Offset as its translation row.
    Matrix44 Placement() const;

    ::Model* ModelInstance = nullptr;
    std::vector<std::uint32_t> Subjects;
    Vec3 Offset;
    Quat Rotation{0.0f, 0.0f, 0.0f, 1.0f};
    WString Model = u"Models\\Arrow.KXM";
    std::uint8_t Collision = 0;

private:
    // The instance of Model parented to the world's shader scope, replacing the earlier one.
    void MakeInstance();
    void DeleteInstance();
};

// The game camera's rotation from a mesh camera's: turned a quarter about its roll, pitch and yaw
// axes (roll pi/2, pitch -pi/2, yaw pi/2), then the conjugate.
Quat MeshCameraRotation(const Quat& meshRotation);
