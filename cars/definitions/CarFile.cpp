// The car file "Vehicles\<Name>.KXC": "KX2", two unchecked words, the version, then the fields in one
// fixed order, each version appending to the previous one's.

#include "cars/definitions/CarDefinition.h"
#include "cars/definitions/CarDefinitionsLocal.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "core/files/ReadStream.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr char CAR_FILE_TAG[3] = {'K', 'X', '2'};
constexpr std::uint32_t CAR_FILE_VERSION = 13;
// Less than the full 15-byte header (tag and three words), so a file of 10 to 14 bytes passes the
// size test and runs short in the words after the tag.
constexpr std::int32_t MIN_CAR_FILE_SIZE = 10;

// The version a field first appeared in.
enum Since : std::uint32_t {
    V0 = 0,
    V_BRAKES = 1,
    V_STEERING = 2,
    V_TORQUE_SCALE = 3,
    V_ENGINE_SOUND = 4,
    V_FIGURES = 5,
    V_WEIGHT = 6,
    V_BURNOUT = 7,
    V_BOUNDS = 8,
    // No field came in with version 9, so such a file is read exactly as version 8.
    V_BLUR = 10,
    V_HITPOINTS = 11,
    V_DRIFT = 12,
    V_DRIFT_DAMPER = 13,
};

// Every field of the file in its order, each with the version it came in; the reader and the writer
// both walk this.
template <typename Definition, typename Visitor>
void VisitFields(Definition& d, Visitor& v) {
    // These calls are the byte layout: moving, adding or dropping one shifts all that follows it,
    // for reader and writer alike. Definition is deduced as const for the writer.
    v.Int(d.DisplayNameTextId, V0);
    // Place in the file and version are independent: this float comes second from version 11 on,
    // while in an older file GearCount follows the text id directly.
    v.Float(d.HitpointScale, V_HITPOINTS);
    v.Int(d.GearCount, V0);
    v.List(d.GearRatios);
    v.Float(d.DifferentialRatio, V0);
    v.Float(d.TransmissionEfficiency, V0);
    v.List(d.TorqueCurve);
    v.Float(d.TorqueScale, V_TORQUE_SCALE);
    v.Float(d.RollFriction, V0);
    v.Float(d.AeroFriction, V0);
    v.Float(d.RotationalFriction, V0);
    v.Float(d.ReservedValue, V0);
    v.Float(d.Mass, V0);
    v.Int(d.TrafficMult, V0);
    v.Int(d.ParkedMult, V0);
    v.Float(d.BrakePower, V_BRAKES);
    v.Float(d.SuspensionErp, V_BRAKES);
    v.Float(d.SuspensionCfm, V_BRAKES);
    v.Float(d.SteeringAngle, V_STEERING);
    for (auto* f : {&d.Accel1PitchRpm, &d.Accel2PitchRpm, &d.Accel2MinRpm, &d.Accel2MaxRpm,
                    &d.Accel2MinVolume, &d.Accel2MaxVolume}) {
        v.Float(*f, V_ENGINE_SOUND);
    }
    for (auto* f : {&d.BurnoutSpeed1, &d.BurnoutSpeed2, &d.BurnoutVolume1, &d.BurnoutVolume2}) {
        v.Float(*f, V_BURNOUT);
    }
    for (auto* f : {&d.CollisionErp, &d.CollisionCfm, &d.Time0To100, &d.Time0To160, &d.TopSpeed}) {
        v.Float(*f, V_FIGURES);
    }
    // Weight came a version later than its neighbours, so a version 5 file goes straight from
    // TopSpeed to CarClass.
    v.Float(d.Weight, V_WEIGHT);
    v.Int(d.CarClass, V_FIGURES);
    v.Vec(d.BoxCentre, V_BOUNDS);
    v.Vec(d.BoxHalfSize, V_BOUNDS);
    for (int w = 0; w < 4; ++w) {
        v.Vec(d.WheelPositions[w], V_BOUNDS);
        v.Float(d.WheelRadii[w], V_BOUNDS);
    }
    v.Vec(d.WheelPairCentre12, V_BOUNDS);
    v.Vec(d.WheelPairCentre34, V_BOUNDS);
    v.Vec(d.WheelBaseCentre, V_BOUNDS);
    for (auto* f :
         {&d.BlurSpeed1, &d.BlurSpeed2, &d.BlurAmount1, &d.BlurAmount2, &d.BoostBlurAdd, &d.BoostBlurScale}) {
        v.Float(*f, V_BLUR);
    }
    v.Float(d.DriftStartVelocity, V_DRIFT);
    v.Float(d.DriftVelocityRange, V_DRIFT);
    v.Float(d.DriftDamper, V_DRIFT_DAMPER);
}

// Reads the fields the version holds. A field is stored only when all its bytes were there; after the
// first short read or oversized count nothing more is stored.
class FieldReader {
public:
    FieldReader(BoundedReader& reader, std::uint32_t fileVersion) : in(reader), version(fileVersion) {}

    void Int(std::int32_t& field, std::uint32_t since) {
        Read(field, since, [this] { return in.S32(); });
    }
    void Float(float& field, std::uint32_t since) {
        // Starting from the field's own value makes a skipped or failed read harmless: Keep then
        // stores back what was there.
        float value = field;
        Read(value, since, [this] { return in.F32(); });
        Keep(field, value);
    }
    void Vec(Vec3& field, std::uint32_t since) {
        Vec3 value = field;
        Read(value, since, [this] { return in.Vec3(); });
        // Each component is judged alone: a NaN y keeps the old y while x and z are taken, and
        // refused grows by one.
        Keep(field.x, value.x);
        Keep(field.y, value.y);
        Keep(field.z, value.z);
    }
    // A u32 count, then four bytes an element; the count must fit in what the file still holds.
    void List(std::vector<float>& field) {
        const std::uint32_t count = in.U32();
        // Checked before the vector is sized, so a damaged count such as 0xFFFFFFFF cannot ask for
        // 16 GB.
        if (in.Failed() || !in.Fits(count, 4)) {
            return;
        }
        // A refused element stays 0 in its slot; dropping it would shift the later gears or torque
        // samples, which are found by index.
        std::vector<float> values(count, 0.0f);
        for (float& value : values) {
            Keep(value, in.F32());
        }
        if (!in.Failed()) {
            field = std::move(values);
        }
    }

    // How many non-finite numbers were refused.
    std::uint32_t refused = 0;

private:
    // A non-finite number (NaN steering or drift would break the car every frame) leaves the field.
    void Keep(float& field, float value) {
        if (std::isfinite(value)) {
            field = value;
        } else {
            ++refused;
        }
    }

    template <typename T, typename ReadValue>
    void Read(T& field, std::uint32_t since, ReadValue read) {
        // Returns before read is called, so a field the version lacks takes no bytes from the
        // file.
        if (version < since) {
            return;
        }
        const T value = read();
        if (!in.Failed()) {
            field = value;
        }
    }

    BoundedReader& in;
    std::uint32_t version;
};

// Has the reader's method names so that VisitFields can drive either one. The version arguments
// are ignored because the newest version, which holds every field, is the one written.
class FieldWriter {
public:
    explicit FieldWriter(WriteStream& stream) : out(stream) {}

    void Int(const std::int32_t& field, std::uint32_t) { out.WriteU32(static_cast<std::uint32_t>(field)); }
    void Float(const float& field, std::uint32_t) { out.WriteF32(field); }
    void Vec(const Vec3& field, std::uint32_t) {
        out.WriteF32(field.x);
        out.WriteF32(field.y);
        out.WriteF32(field.z);
    }
    void List(const std::vector<float>& field) {
        out.WriteU32(static_cast<std::uint32_t>(field.size()));
        for (const float value : field) {
            out.WriteF32(value);
        }
    }

private:
    WriteStream& out;
};

void LogUnusable(const CarDefinition& definition, const WString& path) {
    if (!IsUsableCarDefinition(definition)) {
        LogPrintf("%s gives no usable box, wheel radii and mass: no car is made from it", path);
    }
}

} // namespace

void LoadCarFile(CarDefinition& definition, const WString& fileName) {
    // Drops the four characters of the extension: "Falcon.KXC" becomes "Falcon". Name comes first
    // because the id and the model paths below are built from it.
    definition.Name = Substring(fileName, 0, static_cast<int>(fileName.size()) - 4);
    definition.Id = CarNameId(definition.Name);

    const WString path = Format("%s\\%s", u"Vehicles", fileName);
    {
        std::unique_ptr<ReadStream> stream(OpenFile(path));
        BoundedReader in(*stream);
        char tag[3] = {};
        if (stream->size < MIN_CAR_FILE_SIZE || !in.Bytes(tag, sizeof tag) ||
            std::memcmp(tag, CAR_FILE_TAG, sizeof tag) != 0) {
            // This exit skips ReadCarProperties, which otherwise supplies the default looks, so
            // they are added here.
            AddDefaultLooks(definition);
            LogUnusable(definition, path);
            return;
        }
        in.U32();
        in.U32();
        std::uint32_t version = in.U32();
        // A version 20 file is read as 13: the known fields are taken and anything after them is
        // left unread.
        if (version > CAR_FILE_VERSION) {
            version = CAR_FILE_VERSION;
        }
        FieldReader reader(in, version);
        VisitFields(definition, reader);
        // Has to follow VisitFields, which has just read Mass; files before version 6 hold no
        // weight of their own.
        if (version < V_WEIGHT) {
            definition.Weight = definition.Mass;
        }
        // Not fatal: the fields stored so far stay, and the model lists and properties are still
        // read.
        if (in.Failed()) {
            LogPrintf("%s is not a valid car file", path);
        }
        if (reader.refused != 0) {
            LogPrintf("%s: %u non-finite numbers refused, their fields keep their defaults", path,
                      reader.refused);
        }
        if (version < V_BOUNDS) {
            LogPrintf("%s is old format", path);
        }
    }

    FindFiles(definition.ChassisFiles, Format("%s\\%s\\Chassis*.KXM", u"Vehicles", definition.Name), true,
              false);
    FindFiles(definition.LodFiles, Format("%s\\%s\\LOD*.KXM", u"Vehicles", definition.Name), true, false);
    definition.WreckFile = Format("%s\\%s\\Stuk.KXM", u"Vehicles", definition.Name);
    ReadCarProperties(definition);
    LogUnusable(definition, path);
}

bool WriteCarFile(const CarDefinition& definition) {
    ReplacingFileWriteStream out(Format("Vehicles\\%s.KXC", definition.Name));
    if (out.IsOpen()) {
        out.WriteBytes(CAR_FILE_TAG, sizeof CAR_FILE_TAG);
        // The reader skips these two words, but they must be there to put the version at byte 11.
        out.WriteU32(0);
        out.WriteU32(32);
        out.WriteU32(CAR_FILE_VERSION);
        FieldWriter writer(out);
        VisitFields(definition, writer);
    }
    // Commit is what replaces the old file, so it comes after the last field; when opening failed
    // it is reached with nothing written.
    return out.Commit();
}
