// The car file: every version's fields and defaults, a round trip through WriteCarFile, broken files
// and a folder that cannot be written.

#include "cars/definitions/CarDefinition.h"
#include "cars/tests/CarFileFixtures.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace {

using carfile::CarFileBytes;
using carfile::CarFileValues;

// Compared exactly, because the floats should come through the file bit for bit with no arithmetic
// on the way.
void ExpectVec(const Vec3& actual, const Vec3& expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

// The fields that every version holds.
void ExpectBaseFields(const CarDefinition& d, const CarFileValues& v) {
    EXPECT_EQ(d.DisplayNameTextId, v.displayNameTextId);
    EXPECT_EQ(d.GearCount, v.gearCount);
    EXPECT_EQ(d.GearRatios, v.gearRatios);
    EXPECT_EQ(d.DifferentialRatio, v.differentialRatio);
    EXPECT_EQ(d.TransmissionEfficiency, v.transmissionEfficiency);
    EXPECT_EQ(d.TorqueCurve, v.torqueCurve);
    EXPECT_EQ(d.RollFriction, v.rollFriction);
    EXPECT_EQ(d.AeroFriction, v.aeroFriction);
    EXPECT_EQ(d.RotationalFriction, v.rotationalFriction);
    EXPECT_EQ(d.ReservedValue, v.reservedValue);
    EXPECT_EQ(d.Mass, v.mass);
    EXPECT_EQ(d.TrafficMult, v.trafficMult);
    EXPECT_EQ(d.ParkedMult, v.parkedMult);
}

// Fits files of version 13 or above, where no field falls back to a default. Tests of older
// versions compare the defaults field by field.
void ExpectAllFields(const CarDefinition& d, const CarFileValues& v) {
    ExpectBaseFields(d, v);
    EXPECT_EQ(d.HitpointScale, v.hitpointScale);
    EXPECT_EQ(d.TorqueScale, v.torqueScale);
    EXPECT_EQ(d.BrakePower, v.brakePower);
    EXPECT_EQ(d.SuspensionErp, v.suspensionErp);
    EXPECT_EQ(d.SuspensionCfm, v.suspensionCfm);
    EXPECT_EQ(d.SteeringAngle, v.steeringAngle);
    // Lines the separately named members up in file order, so the index printed by a failure is
    // the position inside that block of the file.
    const float accel[6] = {d.Accel1PitchRpm, d.Accel2PitchRpm,  d.Accel2MinRpm,
                            d.Accel2MaxRpm,   d.Accel2MinVolume, d.Accel2MaxVolume};
    const float burnout[4] = {d.BurnoutSpeed1, d.BurnoutSpeed2, d.BurnoutVolume1, d.BurnoutVolume2};
    const float blur[6] = {d.BlurSpeed1,  d.BlurSpeed2,   d.BlurAmount1,
                           d.BlurAmount2, d.BoostBlurAdd, d.BoostBlurScale};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(accel[i], v.accel[i]) << i;
        EXPECT_EQ(blur[i], v.blur[i]) << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(burnout[i], v.burnout[i]) << i;
        ExpectVec(d.WheelPositions[i], v.wheelPositions[i]);
        EXPECT_EQ(d.WheelRadii[i], v.wheelRadii[i]);
    }
    EXPECT_EQ(d.CollisionErp, v.collisionErp);
    EXPECT_EQ(d.CollisionCfm, v.collisionCfm);
    EXPECT_EQ(d.Time0To100, v.time0To100);
    EXPECT_EQ(d.Time0To160, v.time0To160);
    EXPECT_EQ(d.TopSpeed, v.topSpeed);
    EXPECT_EQ(d.Weight, v.weight);
    EXPECT_EQ(d.CarClass, v.carClass);
    ExpectVec(d.BoxCentre, v.boxCentre);
    ExpectVec(d.BoxHalfSize, v.boxHalfSize);
    ExpectVec(d.WheelPairCentre12, v.wheelPairCentre12);
    ExpectVec(d.WheelPairCentre34, v.wheelPairCentre34);
    ExpectVec(d.WheelBaseCentre, v.wheelBaseCentre);
    EXPECT_EQ(d.DriftStartVelocity, v.driftStartVelocity);
    EXPECT_EQ(d.DriftVelocityRange, v.driftVelocityRange);
    EXPECT_EQ(d.DriftDamper, v.driftDamper);
}

// Each test puts a car into the temporary folder with WriteCar, or spoils it on purpose, then
// reads it with Load and compares the definition with the values that went into the bytes.
class CarFileTest : public FolderFixture {
protected:
    // "Vehicles\Sport.KXC" with two chassis models, a level of detail and a properties file of one skin.
    void WriteCar(const std::string& bytes) {
        folder.Write("Vehicles/Sport.KXC", bytes);
        // One byte is enough for a model here: the tests check which paths are listed, not what
        // the models hold.
        folder.Write("Vehicles/Sport/Chassis.KXM", "x");
        folder.Write("Vehicles/Sport/ChassisB.KXM", "x");
        folder.Write("Vehicles/Sport/LOD1.KXM", "x");
        folder.Write("Vehicles/Sport/Properties.XML", R"(<Car><Skin Name="Red"/></Car>)");
    }
    // Starts from a fresh definition, so a field the file does not set shows its default and not a
    // leftover of an earlier load.
    CarDefinition Load() {
        CarDefinition d;
        LoadCarFile(d, u"Sport.KXC");
        return d;
    }
};

TEST_F(CarFileTest, AVersion13FileRoundTripsByteForByteAndTheModelListsComeFromTheFolder) {
    const CarFileValues values;
    const std::string bytes = CarFileBytes(13);
    // 319 bytes are the header, the single fields and the two list counts; five ratios and four
    // torque points add 20 + 16, which makes 355.
    EXPECT_EQ(bytes.size(), 319u + 4 * values.gearRatios.size() + 4 * values.torqueCurve.size());
    WriteCar(bytes);
    // Has to exist before Load, or the lines logged while reading would be missed.
    LogCapture log;
    CarDefinition d = Load();
    EXPECT_EQ(d.Name, u"Sport");
    EXPECT_EQ(d.Id, CarNameId(u"Sport"));
    ExpectAllFields(d, values);
    EXPECT_FALSE(log.Contains("old format"));
    EXPECT_FALSE(log.Contains("not a valid"));
    // The order in which the folder lists its models is not part of the contract, so the list is
    // sorted before it is compared.
    std::sort(d.ChassisFiles.begin(), d.ChassisFiles.end());
    EXPECT_EQ(d.ChassisFiles,
              (std::vector<WString>{u"Vehicles\\Sport\\Chassis.KXM", u"Vehicles\\Sport\\ChassisB.KXM"}));
    EXPECT_EQ(d.LodFiles, (std::vector<WString>{u"Vehicles\\Sport\\LOD1.KXM"}));
    EXPECT_EQ(d.WreckFile, u"Vehicles\\Sport\\Stuk.KXM"); // named though there is none
    ASSERT_EQ(d.Skins.size(), 1u);
    EXPECT_EQ(d.Skins[0].Name, u"Red");

    // Writes over the file that was just read. Equal bytes also prove that the writer restores
    // what the game fields do not show, such as the two fixed header numbers, and that
    // ReservedValue is carried through.
    ASSERT_TRUE(WriteCarFile(d));
    EXPECT_EQ(folder.Read("Vehicles/Sport.KXC"), bytes);
    const CarDefinition again = Load();
    ExpectAllFields(again, values);
    EXPECT_EQ(again.ChassisFiles.size(), 2u); // rebuilt, not doubled
    EXPECT_EQ(again.Skins.size(), 1u);
}

TEST_F(CarFileTest, VersionsAbove13ReadAs13) {
    std::string bytes = CarFileBytes(13);
    // Byte 11 is the low byte of the version. The body stays laid out as version 13, so a reader
    // that refused 14 or expected more fields would fail here.
    bytes[11] = 14;
    WriteCar(bytes);
    ExpectAllFields(Load(), CarFileValues());
}

// A version 3 file ends its optional fields with the steering angle. Brake power (version 1),
// steering angle (2) and torque scale (3) must therefore come from the file, and the later fields
// from the defaults.
TEST_F(CarFileTest, AVersion3FileGetsTheLaterFieldsDefaults) {
    const CarFileValues values;
    WriteCar(CarFileBytes(3));
    LogCapture log;
    const CarDefinition d = Load();
    ExpectBaseFields(d, values);
    EXPECT_EQ(d.BrakePower, values.brakePower);
    EXPECT_EQ(d.SteeringAngle, values.steeringAngle);
    EXPECT_EQ(d.TorqueScale, values.torqueScale);
    EXPECT_EQ(d.HitpointScale, 1.0f);
    // A missing weight is not a fixed number: it takes the mass read from the same file, 1300
    // here.
    EXPECT_EQ(d.Weight, values.mass);
    const float accel[6] = {d.Accel1PitchRpm, d.Accel2PitchRpm,  d.Accel2MinRpm,
                            d.Accel2MaxRpm,   d.Accel2MinVolume, d.Accel2MaxVolume};
    const float accelDefaults[6] = {6000.0f, 6000.0f, 3000.0f, 6000.0f, 0.0f, 1.0f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(accel[i], accelDefaults[i]) << i;
    }
    EXPECT_EQ(d.BurnoutSpeed1, 100.0f);
    EXPECT_EQ(d.BurnoutVolume2, 0.3f);
    EXPECT_EQ(d.CollisionErp, 0.0f);
    EXPECT_EQ(d.CollisionCfm, 0.001f);
    EXPECT_EQ(d.Time0To100, 3.2f);
    EXPECT_EQ(d.Time0To160, 7.8f);
    EXPECT_EQ(d.TopSpeed, 322.0f);
    EXPECT_EQ(d.CarClass, 1);
    ExpectVec(d.BoxHalfSize, {});
    ExpectVec(d.WheelPositions[3], {});
    EXPECT_EQ(d.WheelRadii[0], 0.0f);
    EXPECT_EQ(d.BlurSpeed2, 150.0f);
    EXPECT_EQ(d.BoostBlurScale, 2.0f);
    EXPECT_EQ(d.DriftVelocityRange, 275.0f);
    EXPECT_EQ(d.DriftDamper, 0.0f);
    EXPECT_TRUE(log.Contains("Vehicles\\Sport.KXC is old format"));
    EXPECT_FALSE(log.Contains("not a valid"));
}

// In the file the burnout block lies between the engine sound and the collision values. A reader
// that took it before version 7 would use up the collision numbers of versions 5 and 6 as burnout
// speeds, and TopSpeed would come out wrong as well.
TEST_F(CarFileTest, Versions4To6ReadTheEngineSoundButNotTheBurnout) {
    const CarFileValues values;
    for (std::uint32_t version : {4u, 5u, 6u}) {
        SCOPED_TRACE(version);
        WriteCar(CarFileBytes(version));
        const CarDefinition d = Load();
        EXPECT_EQ(d.Accel1PitchRpm, values.accel[0]);
        EXPECT_EQ(d.Accel2MaxVolume, values.accel[5]);
        EXPECT_EQ(d.BurnoutSpeed1, 100.0f);
        EXPECT_EQ(d.BurnoutSpeed2, 200.0f);
        EXPECT_EQ(d.BurnoutVolume1, 1.0f);
        EXPECT_EQ(d.BurnoutVolume2, 0.3f);
        // Version 4 stops before the top speed and gets 322; versions 5 and 6 hold 280.
        EXPECT_EQ(d.TopSpeed, version >= 5 ? values.topSpeed : 322.0f);
        EXPECT_EQ(d.CarClass, version >= 5 ? values.carClass : 1);
        // The weight arrives one version after the top speed, so versions 4 and 5 fall back to the
        // mass, 1300, and version 6 gives 1450.
        EXPECT_EQ(d.Weight, version >= 6 ? values.weight : values.mass);
        EXPECT_EQ(d.ParkedMult, values.parkedMult);
    }
}

// Rejected files keep every default and get no model lists and no properties, only the default looks.
TEST_F(CarFileTest, ShortOrUntaggedFilesAndMissingOnesAreRejectedBeforeAnyField) {
    const std::string full = CarFileBytes(13);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Nine bytes end inside the 15-byte header. The wrong tag has a complete and valid body behind
    // it, so the tag alone must cause the refusal. Empty bytes mark the case whose file is deleted
    // below.
    const Case cases[] = {
        {"nine bytes", full.substr(0, 9)}, {"wrong tag", "KX3" + full.substr(3)}, {"missing", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCar(c.bytes);
        // WriteCar has already made the models and the properties file; removing just the car file
        // shows that their presence does not fill the lists.
        if (c.bytes.empty()) {
            std::filesystem::remove(std::filesystem::path(folder.path) / "Vehicles/Sport.KXC");
        }
        const CarDefinition d = Load();
        EXPECT_EQ(d.Name, u"Sport");
        EXPECT_EQ(d.Id, CarNameId(u"Sport"));
        EXPECT_EQ(d.DisplayNameTextId, 0);
        EXPECT_EQ(d.SteeringAngle, 0.66f);
        // The chassis models are on disk in all three cases, so an empty list means that the
        // folder was not used.
        EXPECT_TRUE(d.ChassisFiles.empty());
        EXPECT_TRUE(d.WreckFile.empty());
        // ASSERT, because the next line indexes the list and must not run on an empty one.
        ASSERT_EQ(d.Skins.size(), 1u);
        EXPECT_TRUE(d.Skins[0].Name.empty()); // the default skin, not the file's
        EXPECT_EQ(d.CameraModes.size(), 1u);
    }
}

// A number that is not finite is refused as it is read: the field keeps its default (NaN steering or
// drift would break the car every frame), one line for the file.
TEST_F(CarFileTest, NonFiniteNumbersKeepTheirFieldsDefaultsWithOneLine) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Six bad numbers in different kinds of place: four single fields, one list element and one
    // component of a vector. The last log check counts on exactly six.
    CarFileValues values;
    values.steeringAngle = nan;
    values.driftStartVelocity = inf;
    values.driftVelocityRange = nan;
    values.driftDamper = -inf;
    values.gearRatios[2] = nan;
    values.boxHalfSize.z = nan;
    WriteCar(CarFileBytes(13, values));
    LogCapture log;
    const CarDefinition d = Load();
    const CarDefinition defaults;
    EXPECT_EQ(d.SteeringAngle, defaults.SteeringAngle);
    EXPECT_EQ(d.DriftStartVelocity, defaults.DriftStartVelocity);
    EXPECT_EQ(d.DriftVelocityRange, defaults.DriftVelocityRange);
    EXPECT_EQ(d.DriftDamper, defaults.DriftDamper);
    // A refused ratio becomes 0 but keeps its place in the list. Dropping it would move the later
    // ratios down by one and give each higher gear the wrong one.
    ASSERT_EQ(d.GearRatios.size(), values.gearRatios.size());
    EXPECT_EQ(d.GearRatios[2], 0.0f);
    EXPECT_EQ(d.GearRatios[3], values.gearRatios[3]);
    // The refusal is per number, not per vector: x is kept while z falls back to 0.
    EXPECT_EQ(d.BoxHalfSize.x, values.boxHalfSize.x);
    EXPECT_EQ(d.BoxHalfSize.z, 0.0f);
    EXPECT_EQ(d.Mass, values.mass) << "the other fields are read";
    // Counts the lines, since Contains alone would also pass if a line were logged for each
    // refused number.
    std::size_t lines = 0;
    for (const WString& line : log.lines) {
        lines += line.find(u"non-finite numbers refused") != WString::npos ? 1 : 0;
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(log.Contains("6 non-finite numbers refused"));
}

TEST_F(CarFileTest, ACountPastTheEndOrAShortFileKeepsWhatWasReadAndTheRestsDefaults) {
    const CarFileValues values;
    std::string pastEnd = CarFileBytes(13);
    // Changes the low byte of the count at offset 27 from 5 to 100. That asks for 400 bytes where
    // 324 are left of the 355.
    pastEnd[carfile::GearRatioCountOffset(13)] = 100; // 100 ratios: more than the file holds
    const std::string full = CarFileBytes(13);
    // Cut inside the 29 four-byte fields: up to and including Mass.
    const std::size_t massEnd =
        31 + 4 * values.gearRatios.size() + 8 + 4 + 4 * values.torqueCurve.size() + 24;
    struct Case {
        const char* what;
        std::string bytes;
        bool gearsRead;
    };
    // massEnd is 31 up to the first ratio, 20 of ratios, 8 for two floats, 4 for the curve's
    // count, 16 of curve and 24 from TorqueScale to Mass: 103. Two bytes more leave TrafficMult
    // half present.
    const Case cases[] = {{"count past the end", pastEnd, false},
                          {"short", full.substr(0, massEnd + 2), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCar(c.bytes);
        LogCapture log;
        const CarDefinition d = Load();
        EXPECT_TRUE(log.Contains("Vehicles\\Sport.KXC is not a valid car file"));
        EXPECT_EQ(d.DisplayNameTextId, values.displayNameTextId);
        EXPECT_EQ(d.HitpointScale, values.hitpointScale);
        EXPECT_EQ(d.GearCount, values.gearCount);
        // A count that cannot be met leaves the list empty, neither partly filled nor sized to
        // 100.
        EXPECT_EQ(d.GearRatios.empty(), !c.gearsRead);
        // After the bad count the reading stops, so Mass keeps its default 0 though its bytes are
        // in the file. The short file still holds the mass whole.
        EXPECT_EQ(d.Mass, c.gearsRead ? values.mass : 0.0f);
        // The two bytes left of this field in the short file are not taken for a number.
        EXPECT_EQ(d.TrafficMult, 0);
        EXPECT_EQ(d.SteeringAngle, 0.66f);
        EXPECT_EQ(d.TopSpeed, 322.0f);
        EXPECT_EQ(d.DriftVelocityRange, 275.0f);
        // Built as for a good file.
        EXPECT_EQ(d.ChassisFiles.size(), 2u);
        ASSERT_EQ(d.Skins.size(), 1u);
        EXPECT_EQ(d.Skins[0].Name, u"Red");
    }
}

TEST_F(CarFileTest, AFolderThatCannotBeWrittenFailsLoggedAndKeepsNothingHalfWritten) {
    // A plain file takes the folder's name, so neither the folder nor a file inside it can be
    // created.
    folder.Write("Vehicles", "a file where the folder should be");
    CarDefinition d;
    // The name gives the path to write, Vehicles\Sport.KXC.
    d.Name = u"Sport";
    LogCapture log;
    EXPECT_FALSE(WriteCarFile(d));
    EXPECT_TRUE(log.Contains("Could not save"));
    // The blocking file must come through untouched: a failed save may not remove or replace what
    // stands in its way.
    EXPECT_EQ(folder.Read("Vehicles"), "a file where the folder should be");
}

} // namespace
