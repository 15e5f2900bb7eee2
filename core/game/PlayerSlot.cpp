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
    std::fill(parameters + 34, parameters + 38, 1.0f);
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
    std::fill(std::begin(field), std::end(field), u'\0');
    const std::size_t count = std::min(text.size(), NAME_FIELD_LENGTH - 1);
    std::copy_n(text.begin(), count, field);
}
