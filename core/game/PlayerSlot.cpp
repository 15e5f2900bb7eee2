/*
 * Fills control settings with defaults, derives driving factors from their tunes and levels, and
 * moves them in and out of a player slot as raw bytes. ControlBlock must therefore stay trivially
 * copyable.
 */
#include "core/game/PlayerSlot.h"

#include <algorithm>
#include <cstring>

ControlBlock::ControlBlock(bool manualGearFlag)
    : value79(0), scale80(1.0f), value90(0), scale91(1.0f), manualGear(manualGearFlag ? 1 : 0), padding{} {
    Reset();
    std::fill(std::begin(scales81), std::end(scales81), 1.0f);
    std::fill(std::begin(scales92), std::end(scales92), 1.0f);
    std::fill(std::begin(values101), std::end(values101), 0.0f);
    std::fill(std::begin(scales103), std::end(scales103), 1.0f);
}

void ControlBlock::Reset() {
    std::fill(std::begin(parameters), std::end(parameters), 0.0f);
    // The end is exclusive: entries 34 to 37 become 1 and the others stay 0. The scale tables and
    // the gear flag are not touched.
    std::fill(parameters + 34, parameters + 38, 1.0f);
}

namespace {

constexpr std::int32_t POWER_LEVELS = 10;

// Scale i of a ten-entry table kept as its first word and the nine after it.
float ScaleAt(float first, const float (&rest)[9], std::int32_t index) {
    // An index outside 0 to 9 reads as 0, and SetScaleAt ignores it. Index 9 is rest[8].
    if (index < 0 || index >= POWER_LEVELS) {
        return 0.0f;
    }
    return index == 0 ? first : rest[index - 1];
}

void SetScaleAt(float& first, float (&rest)[9], std::int32_t index, float scale) {
    if (index == 0) {
        first = scale;
    } else if (index > 0 && index < POWER_LEVELS) {
        rest[index - 1] = scale;
    }
}

// Without this, a level out of range would read as scale 0 and cancel the whole power product.
std::int32_t ClampLevel(std::int32_t level) {
    return std::clamp(level, 0, POWER_LEVELS - 1);
}

} // namespace

float ControlBlock::PowerScales1(std::int32_t index) const {
    return ScaleAt(scale80, scales81, index);
}

void ControlBlock::SetPowerScales1(std::int32_t index, float scale) {
    SetScaleAt(scale80, scales81, index, scale);
}

float ControlBlock::PowerScales2(std::int32_t index) const {
    return ScaleAt(scale91, scales92, index);
}

void ControlBlock::SetPowerScales2(std::int32_t index, float scale) {
    SetScaleAt(scale91, scales92, index, scale);
}

float ControlBlock::GearingFactor() const {
    // A tune of 0 gives 1, and a tune of 1 gives 0.75.
    return 1.0f - GearingTune() * 0.25f;
}

float ControlBlock::YawFactor() const {
    return 1.0f - DragTune() * 0.25f;
}

float ControlBlock::ExtraAero() const {
    // A tune of 0 gives 0.04, and a tune of 1 gives 0.02.
    return (1.0f - DragTune()) * 0.02f + 0.02f;
}

float ControlBlock::PowerFactor(float health) const {
    const float scales = PowerScales2(ClampLevel(PowerLevel2())) * PowerScales1(ClampLevel(PowerLevel1()));
    // Health scales power between half and full: 0 gives 0.5, 0.5 gives 0.75 and 1 gives 1.
    return scales * (std::clamp(health, 0.0f, 1.0f) * 0.5f + 0.5f);
}

void PlayerSlot::SetControl(const ControlBlock& block) {
    std::memcpy(control, &block, sizeof block);
}

ControlBlock PlayerSlot::GetControl() const {
    ControlBlock block;
    std::memcpy(&block, control, sizeof block);
    return block;
}

void CopyToNameField(NameField& field, const WString& text) {
    // Clearing the whole field removes the old text and leaves a terminator, since at most
    // NAME_FIELD_LENGTH - 1 characters are copied; longer text is cut.
    std::fill(std::begin(field), std::end(field), u'\0');
    const std::size_t count = std::min(text.size(), NAME_FIELD_LENGTH - 1);
    std::copy_n(text.begin(), count, field);
}
