#pragma once
// Trams on the world's tracks. The track is a graph of straight segments that the placement step
// builds from the world file's "TRAM" markers; each tram car (kxTram) rides on two points along it,
// draws its model between them, carries a box geometry that other vehicles hit and, for one car of a
// tram, plays a looped engine sound. Junctions are chosen by a seed per point, so they repeat from game
// to game. Main thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"

#include <cstdint>
#include <memory>
#include <vector>

class BoxGeom;
class Model;
class SoundChannel;
class VisNode;
class WorldGame;
struct RenderPassContext;
struct kxVisTest;

extern const RegistryName kxTramName;

// One straight segment of the track; the game world owns the list.
struct TramTrackRecord {
    Vec3 start;
    Vec3 end;
    // Normalised end - start ((0, 0, 1) for a zero length).
    Vec3 direction;
    std::vector<TramTrackRecord*> successors;
    bool hasPredecessor = false;
};

// Where one end of a tram car is on the track.
struct TramPoint {
    Vec3 position;
    const TramTrackRecord* record = nullptr;
    std::uint32_t seed = 0;
    std::uint32_t laps = 0;
};

// Moves the point by `distance` along the track, taking the seeded successor at each record's end or,
// at a line's end, the first record again (one more lap). Stops after `recordLimit` records, so that a
// cycle of records of no length ends.
void AdvanceTramPoint(TramPoint& point, float distance, const TramTrackRecord* first,
                      std::size_t recordLimit);

// The records that can be reached from the first one, itself included.
std::size_t CountReachableRecords(const TramTrackRecord* first);

class kxTram : public EngineObject<kxTram, MessageHandler, kxTramName> {
public:
    static constexpr float SPEED = 222.2222f; // units per second
    static constexpr float SOUND_MIN_DISTANCE = 100.0f;
    static constexpr float SOUND_MAX_DISTANCE = 1000.0f;
    static constexpr std::uint32_t CATEGORY = 2;
    static constexpr std::uint32_t COLLIDES = 0x204;
    static constexpr float NODE_RANGE_SQUARED = 10000.0f;

    // The model (with a video device), the box geometry in the world's space, the engine sound when
    // asked, then a kxGameReset to itself to take its place.
    kxTram(WorldGame& game, const WString& modelFile, const TramTrackRecord* first, float startDistance,
           bool engineSound);
    // Stops the sound, takes the box out of the space, releases the model.
    ~kxTram() override;

    // The model's size along z.
    float Length() const;

    // Both points back to the first record's start with seed 0 and no laps, then moved to their places.
    virtual void OnGameReset();
    virtual void OnUpdate(float dt);
    // Hidden while one point has jumped back to the first record and the other not yet.
    virtual void OnVisTest(kxVisTest& test);
    virtual void OnRender(RenderPassContext& context);

    // The midpoint of the two points, turned to look along trailing - leading.
    Matrix44 BuildMatrix() const;

    WorldGame& game;
    std::unique_ptr<Model> model;
    const TramTrackRecord* firstRecord;
    std::size_t trackRecords;
    float startDistance;
    TramPoint leading;
    TramPoint trailing;
    Vec3 boxCentre;
    Vec3 halfExtents;
    Matrix44 worldMatrix = MATRIX44_IDENTITY;
    std::unique_ptr<BoxGeom> box;
    SoundChannel* sound = nullptr;
    VisNode* visNode = nullptr;
};
