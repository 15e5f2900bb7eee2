/*
 * Builds the bytes of a car file in memory, so that a test can have a file of a chosen version
 * without keeping one on disk. CarFileValues supplies the values, CarFileBytes appends them
 * through Bytes in file order and leaves out the blocks that the version is too old for. A test
 * that needs other values passes its own CarFileValues and can compare the loaded definition with
 * the same object. The order and version checks in CarFileBytes are the layout the reader is held
 * to, and a field added ahead of the gear ratios also moves GearRatioCountOffset.
 */
#pragma once
// Test support: car files ("Vehicles\<Name>.KXC") of any version written field by field, with a
// distinct value in every field so that a field read from the wrong place shows.

#include "core/Math.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace carfile {

// Little-endian bytes.
struct Bytes {
    // Shifts instead of copying memory, so the low byte comes first whatever the host's byte
    // order: 13 gives 0D 00 00 00.
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            text.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    // The bit pattern is copied, not converted, so a NaN or an infinity chosen by a test reaches
    // the file unchanged.
    void F32(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    void V3(const Vec3& v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    // The count comes from the vector, so it agrees with the values behind it; a test that wants a
    // wrong count patches the bytes afterwards.
    void List(const std::vector<float>& values) {
        U32(static_cast<std::uint32_t>(values.size()));
        for (float v : values) {
            F32(v);
        }
    }

    std::string text;
};

// What a test file holds, one member per field of the file.
struct CarFileValues {
    std::int32_t displayNameTextId = 7001;
    float hitpointScale = 1.5f;
    std::int32_t gearCount = 3;
    // Two more ratios than gearCount: reverse (negative) and neutral (zero) stand before the three
    // forward gears, so gear g is at index g + 1.
    std::vector<float> gearRatios = {-3.1f, 0.0f, 3.2f, 2.3f, 1.4f};
    float differentialRatio = 3.9f;
    float transmissionEfficiency = 0.85f;
    std::vector<float> torqueCurve = {120.0f, 240.0f, 310.0f, 280.0f};
    float torqueScale = 1.25f;
    float rollFriction = 0.02f;
    float aeroFriction = 0.003f;
    float rotationalFriction = 0.4f;
    float reservedValue = 42.5f;
    float mass = 1300.0f;
    std::int32_t trafficMult = 4;
    std::int32_t parkedMult = 2;
    float brakePower = 2.5f;
    float suspensionErp = 0.3f;
    float suspensionCfm = 0.02f;
    float steeringAngle = 0.55f;
    float accel[6] = {5500.0f, 6500.0f, 2500.0f, 7000.0f, 0.1f, 0.9f}; // Accel1PitchRpm .. Accel2MaxVolume
    float burnout[4] = {80.0f, 180.0f, 0.8f, 0.2f};                    // BurnoutSpeed1 .. BurnoutVolume2
    float collisionErp = 0.2f;
    float collisionCfm = 0.0005f;
    float time0To100 = 4.1f;
    float time0To160 = 9.2f;
    float topSpeed = 280.0f;
    float weight = 1450.0f;
    std::int32_t carClass = 3;
    Vec3 boxCentre{0.0f, 5.0f, -1.0f};
    Vec3 boxHalfSize{9.0f, 6.0f, 22.0f};
    Vec3 wheelPositions[4] = {
        {-8.0f, 1.0f, -15.0f}, {8.0f, 1.0f, -15.0f}, {-8.0f, 1.0f, 14.0f}, {8.0f, 1.0f, 14.0f}};
    float wheelRadii[4] = {3.1f, 3.2f, 3.3f, 3.4f};
    Vec3 wheelPairCentre12{0.0f, 1.0f, -15.0f};
    Vec3 wheelPairCentre34{0.0f, 1.0f, 14.0f};
    Vec3 wheelBaseCentre{0.0f, 1.0f, -0.5f};
    float blur[6] = {40.0f, 140.0f, 0.1f, 0.6f, 0.3f, 2.5f}; // BlurSpeed1 .. BoostBlurScale
    float driftStartVelocity = 35.0f;
    float driftVelocityRange = 250.0f;
    float driftDamper = 0.15f;
};

// The file of that version: the fields that version holds, in the file's order.
inline std::string CarFileBytes(std::uint32_t version, const CarFileValues& v = CarFileValues()) {
    Bytes b;
    // Tag 3 bytes, then three u32 values: a header of 15 bytes with the version at byte 11.
    b.text = "KX2";
    b.U32(0);
    b.U32(32);
    b.U32(version);
    b.I32(v.displayNameTextId);
    if (version >= 11) {
        b.F32(v.hitpointScale);
    }
    b.I32(v.gearCount);
    b.List(v.gearRatios);
    b.F32(v.differentialRatio);
    b.F32(v.transmissionEfficiency);
    b.List(v.torqueCurve);
    if (version >= 3) {
        b.F32(v.torqueScale);
    }
    for (float f : {v.rollFriction, v.aeroFriction, v.rotationalFriction, v.reservedValue, v.mass}) {
        b.F32(f);
    }
    b.I32(v.trafficMult);
    b.I32(v.parkedMult);
    if (version >= 1) {
        b.F32(v.brakePower);
        b.F32(v.suspensionErp);
        b.F32(v.suspensionCfm);
    }
    if (version >= 2) {
        b.F32(v.steeringAngle);
    }
    if (version >= 4) {
        for (float f : v.accel) {
            b.F32(f);
        }
    }
    if (version >= 7) {
        for (float f : v.burnout) {
            b.F32(f);
        }
    }
    if (version >= 5) {
        for (float f : {v.collisionErp, v.collisionCfm, v.time0To100, v.time0To160, v.topSpeed}) {
            b.F32(f);
        }
    }
    // The weight splits the version 5 fields: a version 5 file goes from topSpeed straight to
    // carClass.
    if (version >= 6) {
        b.F32(v.weight);
    }
    if (version >= 5) {
        b.I32(v.carClass);
    }
    if (version >= 8) {
        b.V3(v.boxCentre);
        b.V3(v.boxHalfSize);
        // Each wheel's position is followed by its own radius, 16 bytes a wheel.
        for (int w = 0; w < 4; ++w) {
            b.V3(v.wheelPositions[w]);
            b.F32(v.wheelRadii[w]);
        }
        b.V3(v.wheelPairCentre12);
        b.V3(v.wheelPairCentre34);
        b.V3(v.wheelBaseCentre);
    }
    if (version >= 10) {
        for (float f : v.blur) {
            b.F32(f);
        }
    }
    if (version >= 12) {
        b.F32(v.driftStartVelocity);
        b.F32(v.driftVelocityRange);
    }
    if (version >= 13) {
        b.F32(v.driftDamper);
    }
    return b.text;
}

// The byte offset of the u32 count of gear ratios in a file of that version.
inline std::size_t GearRatioCountOffset(std::uint32_t version) {
    // Header 15, text id 4 and gear count 4 make 23; from version 11 hitpointScale adds 4 in
    // front.
    return version >= 11 ? 27 : 23;
}

} // namespace carfile
