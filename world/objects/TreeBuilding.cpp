/*
 * Replaces trees and buildings with a damage model once their hit points run out. Both classes
 * load their candidate models on construction and receive messages through a handler table filled
 * once per class. For a tree, OnDamage leads to Fall, OnUpdate then runs the fall timer, and
 * OnVisTest and OnRender depend on it. For a building, Destroy splits a ruin model into fixed
 * parts and debris, DebrisVisTest packs one visibility bit per piece, and OnRender reads bits in
 * the same layout. Hit points of exactly 0 mark the destroyed state in both, and OnGameReset drops
 * the damage model.
 */
#include "world/objects/TreeBuilding.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/files/FileProvider.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "platform/win32/Random.h"
#include "render/Camera.h"
#include "render/MeshData.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "world/WorldBase.h"
#include "world/WorldGame.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisData.h"
#include "world/visibility/VisTest.h"

#include <cctype>

const RegistryName kxTreeName("kxTree");
const RegistryName kxBuildingName("kxBuilding");

namespace {

// A text shorter than the prefix fails: "RU" against "RUIN" stops at index 2. Characters from 128
// up become 0, which no prefix character equals, so they cannot match by losing their high byte.
bool StartsWithNoCase(const WString& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i] < 128 ? text[i] : 0)) !=
                                    std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

float TreeBuildingDistanceSquared(const Vec3& a, const Vec3& b) {
    const Vec3 d = Vec3Sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

Matrix44 DrawMatrix(const Vec3& position, const Quat& rotation) {
    return Matrix::FromRotationPosition(QuatToMatrix34(rotation), position);
}

// The vis node near a point, looked up again when the point is more than 100 units from it.
VisNode* NearNode(WorldGame* game, VisNode* cached, const Vec3& point) {
    kxRacingScene* scene = game != nullptr ? game->racingScene : nullptr;
    if (scene == nullptr) {
        return cached;
    }
    // The limit is a squared distance, which spares the root. A point 60 and 80 units off on two
    // axes gives 3600 + 6400 = 10000, which is not above the limit, so the cached node stays.
    if (cached == nullptr ||
        TreeBuildingDistanceSquared(point, cached->position) > kxBuilding::NODE_RANGE_SQUARED) {
        return FindNearestVisNode(*scene, point, true);
    }
    return cached;
}

} // namespace

// Without a device or a pattern the list is empty, and both Fall and Destroy check for that before
// they pick a model.
std::vector<std::unique_ptr<Model>> LoadDamageModels(WorldGame& game, const WString& pattern) {
    std::vector<std::unique_ptr<Model>> models;
    if (Engine.video == nullptr || pattern.empty()) {
        return models;
    }
    std::vector<WString> files;
    FindFiles(files, Format("Models\\Damage\\%s", pattern), true, true);
    for (const WString& file : files) {
        auto model = std::make_unique<Model>(file);
        model->SetParent(game.worldShaderScope);
        models.push_back(std::move(model));
    }
    return models;
}

// ---- kxTree ----

kxTree::kxTree(WorldGame& owningGame, const WString& damagePattern, const WString& soundPattern)
    : game(owningGame), damageModels(LoadDamageModels(owningGame, damagePattern)) {
    // An empty pattern leaves the list empty, and Fall then plays nothing.
    if (!soundPattern.empty()) {
        FindFiles(fallSounds, soundPattern, true, true);
    }
    using Table = HandlerTable<kxTree>;
    using Self = kxTree;
    // The table is shared by all trees, so the lambdas capture nothing and get their tree as self.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxSceneAddName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxSceneDelName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxUpdateName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(p, size)) {
                self.OnUpdate(update->dt);
            }
        });
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
        table.Add(kxTriangleContactName.id, SizedHandler<Self, kxTriangleContact, &Self::OnTriangleContact>);
        table.Add(kxOrientationName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* orientation = PayloadAs<kxOrientation>(p, size)) {
                orientation->position = self.position;
                orientation->rotation = self.rotation;
            }
        });
        // The tree answers with the world's collision mesh, which is why felling it has to work
        // per triangle, through OnTriangleContact.
        table.Add(kxGetGeometryName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* query = PayloadAs<kxGetGeometry>(p, size)) {
                query->geometry = self.game.collisionMesh;
            }
        });
        // Both damage messages carry the same payload type and run the same code.
        table.Add(kxDamageMessageName.id, SizedHandler<Self, kxDamageMessage, &Self::OnDamage>);
        table.Add(kxExtDamageMessageName.id, SizedHandler<Self, kxDamageMessage, &Self::OnDamage>);
        table.Add(kxAddEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* add = PayloadAs<kxAddEntityListener>(p, size)) {
                self.listeners.push_back(add->listener);
            }
        });
        // Adding does not look for duplicates and this removes only the first match, so a listener
        // added twice needs two removals.
        table.Add(kxDelEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* del = PayloadAs<kxDelEntityListener>(p, size)) {
                auto found = std::find(self.listeners.begin(), self.listeners.end(), del->listener);
                if (found != self.listeners.end()) {
                    self.listeners.erase(found);
                }
            }
        });
    });
}

kxTree::~kxTree() = default;

void kxTree::LoadProperties(const VarTree& properties) {
    // Without "HP" the tree falls at its first damage.
    maxHitPoints = properties.Get(u"HP").GetFloat(-1.0f);
    // The maximum is kept apart from the current value so that OnGameReset can restore it.
    hitPoints = maxHitPoints;
}

void kxTree::OnGameReset() {
    kxWorldObject::OnGameReset();
    hitPoints = maxHitPoints;
    fallen.reset();
    // Listeners do not survive a reset and have to be added again afterwards.
    listeners.clear();
}

// Time only runs while a damage model exists. If there was none to choose, the timer stands still
// and OnRender draws nothing.
void kxTree::OnUpdate(float dt) {
    if (fallen != nullptr) {
        fallTimer += dt;
    }
}

void kxTree::OnVisTest(kxVisTest& test) {
    if (hitPoints != 0.0f) {
        kxWorldObject::OnVisTest(test);
        return;
    }
    // A fallen tree skips the base class test and depends on the timer alone: visible at 9.9
    // seconds, hidden from 10.0 on.
    test.visible = fallTimer < VISIBLE_TIME ? 1 : 0;
}

void kxTree::OnRender(RenderPassContext& context) {
    if (hitPoints != 0.0f || fallen == nullptr) {
        return;
    }
    fallen->SetFloat(fallTimerId, fallTimer);
    fallen->Draw(DrawMatrix(position, rotation), static_cast<std::uint32_t>(context.pass),
                 context.techniqueKey);
}

// Once the tree is down its triangles refuse every contact. While it stands, the flag keeps the
// value it came with.
void kxTree::OnTriangleContact(kxTriangleContact& contact) {
    if (hitPoints == 0.0f) {
        contact.accept = 0;
    }
}

void kxTree::OnDamage(kxDamageMessage& damage) {
    // A fallen tree answers "killed", as a destroyed damage object does: the car drives on through it.
    if (hitPoints == 0.0f) {
        damage.flag2 = 1;
        return;
    }
    // With 30 hit points and a factor of 12 per hit, the tree goes to 18, 6 and then -6, and falls
    // on the third hit.
    hitPoints -= DamageFactor(damage.value, damage.kind, kxDamageObjectBase::TARGET_TYPE);
    // Written as "not above 0" so that the default of -1 falls as well, whatever the size of the
    // hit.
    if (!(hitPoints > 0.0f)) {
        Fall(damage.source);
        damage.flag2 = 1;
    }
}

void kxTree::Fall(std::uint32_t killer) {
    // Set to exactly 0, since the other methods compare with 0 and a negative rest would count as
    // standing.
    hitPoints = 0.0f;
    if (!fallSounds.empty()) {
        const WString& sound = fallSounds[static_cast<std::size_t>(win32::rand()) % fallSounds.size()];
        Play3D(Engine.audio, sound, position, SOUND_MIN_DISTANCE, SOUND_MAX_DISTANCE,
               EntityVolumeGroup.GetValue(), nullptr);
    }
    fallen.reset();
    if (!damageModels.empty()) {
        Model& chosen = *damageModels[static_cast<std::size_t>(win32::rand()) % damageModels.size()];
        // The extra vertex stream belongs to the mesh data, so it is built once per mesh and not
        // again when the tree falls after a reset. It has to be there before the instance is made.
        if (prepared.count(chosen.data) == 0) {
            PrepareMeshes(chosen);
            prepared.insert(chosen.data);
        }
        fallen.reset(chosen.NewModel());
        fallen->SetParent(game.worldShaderScope);
        // The id belongs to this new instance, so it is fetched at each fall before OnRender uses
        // it.
        fallTimerId = fallen->AddVariable(u"FallTimer", SHADER_VAR_INLINE, false, false);
        fallTimer = 0.0f;
    }
    TellKilled(owner != nullptr ? owner : game.scene, listeners, id, killer);
}

// Gives each buffer set a second vertex buffer with two random floats per vertex and a vertex
// declaration that reads it. Data that is not a static mesh, or has no device, is left as it is.
void kxTree::PrepareMeshes(Model& model) {
    auto* data = dynamic_cast<StaticMeshData*>(model.data);
    auto* device = data != nullptr ? static_cast<VideoDevice*>(data->device) : nullptr;
    if (device == nullptr) {
        return;
    }
    for (std::uint32_t s = 0; s < data->bufferSets.count; ++s) {
        BufferSet& set = data->bufferSets.data[s];
        if (set.vertexBuffers.empty() || set.vertexBuffers[0] == nullptr || set.indexBuffer == nullptr) {
            continue;
        }
        const std::uint32_t vertexCount = set.vertexBuffers[0]->elementCount;
        // Eight bytes per element hold the two floats, with one element for each vertex of the
        // first buffer.
        VertexBuffer* pairs = device->CreateVertexBuffer(8, vertexCount, false, true);
        if (pairs == nullptr) {
            continue;
        }
        pairs->name = u"Tree";
        IndexBuffer& indices = *set.indexBuffer;
        auto* written = pairs->Lock(BufferRange{0, vertexCount}, 0);
        const bool indicesLocked =
            indices.Lock(BufferRange{0, indices.indexCount}, LOCK_READ_INDICES) != nullptr;
        if (written != nullptr && indicesLocked) {
            // Testing i + 2 against the count skips an incomplete last triangle and copes with a
            // count of 0, where count - 2 would wrap. Seven indices give triangles at 0 and 3
            // only.
            for (std::uint32_t i = 0; i + 2 < indices.indexCount; i += 3) {
                const float pair[2] = {RandomRange(0.0f, 1.0f), RandomRange(0.0f, 1.0f)};
                // All three corners get the same pair, so the value is constant across the
                // triangle. A vertex shared by two triangles keeps the pair of the later one.
                for (std::uint32_t k = 0; k < 3; ++k) {
                    const std::uint32_t vertex = *indices.GetIndex(i + k);
                    // An index beyond the first buffer's vertices would write past the end of the
                    // new one.
                    if (vertex < vertexCount) {
                        std::memcpy(pairs->GetElement(vertex), pair, sizeof pair);
                    }
                }
            }
        }
        if (indicesLocked) {
            indices.Unlock();
        }
        if (written != nullptr) {
            pairs->Unlock();
        }
        // The first three entries read the existing buffer at offsets 0, 12 and 24, so the mesh's
        // vertices must have that layout. The fourth reads the new pairs from stream 1.
        const std::vector<VertexElement> elements = {{0, 0, 2, 0, 0, 0},
                                                     {0, 12, 2, 0, 3, 0},
                                                     {0, 24, 1, 0, 5, 0},
                                                     {1, 0, 1, 0, 5, 1},
                                                     VERTEX_ELEMENT_END};
        VertexFormat* declaration = device->CreateVertexFormat(elements);
        // The old declaration is deleted only once its replacement exists, so a failure leaves the
        // set with the one it had.
        if (declaration != nullptr) {
            delete set.declaration;
            set.declaration = declaration;
        }
        if (set.vertexBuffers.size() > 1) {
            delete set.vertexBuffers[1];
        }
        set.vertexBuffers.resize(2);
        // The index in this list has to agree with stream number 1 in the declaration above.
        set.vertexBuffers[1] = pairs;
    }
}

// ---- kxBuilding ----

kxBuilding::kxBuilding(WorldGame& owningGame, const WString& damagePattern, const WString& soundPattern)
    : ruinModels(LoadDamageModels(owningGame, damagePattern)) {
    // The pointer is a member of the base class, so it cannot be set in the initialiser list.
    game = &owningGame;
    if (!soundPattern.empty()) {
        FindFiles(sounds, soundPattern, true, true);
    }
    using Table = HandlerTable<kxBuilding>;
    using Self = kxBuilding;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
    });
}

kxBuilding::~kxBuilding() {
    // Members of this class, the ruin among them, are destroyed before those of the base class,
    // where the debris list lives. Without this line the pieces would outlive their nodes.
    debris.clear(); // the pieces carry nodes of the ruin
}

void kxBuilding::OnGameReset() {
    kxDamageObjectBase::OnGameReset();
    // These are raw pointers into the ruin's nodes and must not be used once it is gone.
    ruinParts.clear();
    debrisNodes.clear();
    ruin.reset();
    destroyed = 0;
}

// After destruction this leaves the test untouched, as the ruin and its pieces are tested in
// DebrisVisTest.
void kxBuilding::OnVisTest(kxVisTest& test) {
    if (hitPoints != 0.0f) {
        kxWorldObject::OnVisTest(test);
    }
}

// Builds the ruin and its debris first and calls the base class last, whose result is returned.
// Without ruin models the building is still marked destroyed.
bool kxBuilding::Destroy(std::uint32_t killer) {
    ruin.reset();
    ruinParts.clear();
    debrisNodes.clear();
    if (!ruinModels.empty() && game != nullptr) {
        // The seed steps on at each destruction and OnGameReset leaves it alone. From seed 0 the
        // first value is 1013904223, which with three models picks index 1.
        seed = seed * 1664525u + 1013904223u;
        // Widened to 64 bits because the lowest 32-bit value has no positive counterpart in 32
        // bits.
        const std::int64_t value = static_cast<std::int32_t>(seed);
        const std::size_t index = static_cast<std::size_t>(value < 0 ? -value : value) % ruinModels.size();
        ruin.reset(ruinModels[index]->NewModel());
        ruin->SetParent(game->worldShaderScope);
        destroyed = 0;
        hasDebris = 0;
        for (std::uint32_t n = 0; n < ruin->nodes.count; ++n) {
            ModelNode& node = ruin->nodes.data[n];
            // A node "ruin_wall" stays in place, "NOCOL_glass" becomes debris with the last
            // argument false, and "door" becomes debris with it true.
            if (StartsWithNoCase(node.name, "RUIN")) {
                ruinParts.push_back(&node);
            } else {
                debris.push_back(
                    std::make_unique<PartDebris>(*game, *this, node, !StartsWithNoCase(node.name, "NOCOL")));
                // Keeps this list parallel to the debris; DebrisVisTest looks the node up on first
                // use.
                debrisNodes.push_back(nullptr);
            }
        }
    }
    destroyed = 1;
    hasDebris = 1;
    return kxDamageObjectBase::Destroy(killer);
}

void kxBuilding::DebrisVisTest(kxVisTest& test) {
    if (keep == 0) {
        return;
    }
    const std::size_t count = debris.size();
    // One bit per piece plus a last one for the fixed ruin, rounded up to whole words. Forty
    // pieces need 41 bits, so 72 / 32 gives two words and the ruin gets bit 8 of the second.
    std::vector<std::uint32_t> bits((count + 1 + 31) / 32, 0u);
    const VisNode* view = kxVisTest::GetOcclusionData(test);
    bool anyVisible = false;
    debrisNodes.resize(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        debrisNodes[i] = NearNode(game, debrisNodes[i], debris[i]->box.centre);
        if (kxVisTest::IsVisibleFrom(test, view, debrisNodes[i])) {
            bits[i / 32] |= 1u << (i % 32);
            anyVisible = true;
        }
    }
    visNode = NearNode(game, visNode, position);
    // The fixed ruin is tested at its position alone, as a box without extent, while the pieces
    // above go by their vis nodes.
    const bool inFrustum = test.camera != nullptr && test.camera->BoxVisible(Box{position, VEC3_ZERO});
    if (inFrustum && kxVisTest::IsVisibleFrom(test, view, visNode)) {
        bits[count / 32] |= 1u << (count % 32);
        anyVisible = true;
    }
    test.visible = anyVisible ? 1 : 0;
    if (anyVisible) {
        test.renderValue = static_cast<std::uint32_t>(count + 1);
        test.renderList = bits;
    }
    // Only the main camera may end the display. Once it sees nothing and the settling time has run
    // out, keep drops to 0 and later calls return at once.
    if (test.camera != nullptr && game != nullptr && test.camera == game->MainCamera()) {
        seen = anyVisible ? 1 : 0;
        if (!anyVisible && !(settleTime > 0.0f)) {
            keep = 0;
        }
    }
}

void kxBuilding::OnRender(RenderPassContext& context) {
    if (ruin == nullptr || ruin->GetPassMask(context.techniqueKey) == 0) {
        return;
    }
    // A bit beyond the list counts as not visible, so a short or empty list hides the parts.
    const auto bit = [&](std::size_t i) {
        return i / 32 < context.partList.size() && (context.partList[i / 32] & (1u << (i % 32))) != 0;
    };
    for (std::size_t i = 0; i < debris.size(); ++i) {
        if (auto* piece = dynamic_cast<PartDebris*>(debris[i].get())) {
            piece->part.hidden = !bit(i);
        }
    }
    // The ruin's bit sits right after the debris bits, so the number of pieces must not change
    // between the visibility test and the drawing.
    const bool ruinShown = bit(debris.size());
    for (ModelNode* part : ruinParts) {
        part->hidden = !ruinShown;
    }
    // One call draws ruin and debris together; the hidden flags set above decide which nodes
    // appear.
    ruin->Draw(DrawMatrix(position, rotation), static_cast<std::uint32_t>(context.pass),
               context.techniqueKey);
}
