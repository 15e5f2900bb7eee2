// The five quick-race opponents: name, car, skin, skill and whether each takes part.

#include "core/Engine.h"
#include "core/Format.h"
#include "frontend/career/Garage.h"
#include "frontend/career/GarageFunctions.h"
#include "frontend/career/TemplateList.h"

#include <algorithm>

namespace {

// The profile and the opponent "Index" names, or null for either when missing.
struct Opponent {
    // Both pointers refer into the current profile and are not owned. A non-null record means that
    // the profile is set and the index is in range, so the handlers test only the record.
    CareerProfile* profile = nullptr;
    QuickRaceOpponent* record = nullptr;
    std::size_t index = 0;
};

// The index is tested while still signed: -1 fails the first test, where a direct cast would turn
// it into a huge number. The record points into the profile, so a write through it changes the
// profile itself. Handlers look it up anew for each event and do not keep it.
Opponent OpponentOf(const VarTree& params) {
    Opponent o;
    o.profile = CurrentProfile();
    const std::int32_t index = ToInt(params.Get(u"Index").value);
    if (o.profile != nullptr && index >= 0 && static_cast<std::size_t>(index) < QUICK_RACE_OPPONENTS) {
        o.index = static_cast<std::size_t>(index);
        o.record = &o.profile->opponents[o.index];
    }
    return o;
}

// Call only with a non-null record, since profile and record are used unchecked. Nothing is shown
// when the profile gives no car. The last argument is the index plus one, so opponent 0 passes 1.
void ShowOpponentCar(const Opponent& o) {
    if (const CareerCar* car = o.profile->QuickRaceOpponentCar(o.index)) {
        ShowCarDefinition(*car, 0, static_cast<std::int32_t>(o.record->skin),
                          static_cast<std::int32_t>(o.index) + 1);
    }
}

// The language text whose id the parameter "S<value>" gives.
WString ChoiceText(const VarTree& params, std::int32_t value) {
    // A value of 2 reads the parameter "S2", whose number is the text id.
    return Engine.language.GetText(static_cast<std::uint32_t>(ToInt(params.Get(Format("S%d", value)).value)));
}

} // namespace

void kxPrevAICar::OnEnabled(kxMenuEnabled& payload) {
    const Opponent o = OpponentOf(payload.Params);
    // The list can move back only while its position is above zero.
    payload.Enabled = o.record != nullptr && o.profile->opponentListPositions[o.index] > 0.0f ? 1 : 0;
}

void kxPrevAICar::OnClicked(kxMenuClicked& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record == nullptr) {
        return;
    }
    // The scroll position and the chosen car move together, the position by "Amount" and the car
    // by one.
    o.profile->opponentListPositions[o.index] -= FloatParam(payload.Params, u"Amount", 0.0f);
    // The car index is unsigned, so 0 has to stay 0; subtracting one would wrap to the largest
    // number.
    o.record->car = o.record->car > 0 ? o.record->car - 1 : 0;
    SaveCurrentProfile();
}

void kxNextAICar::OnEnabled(kxMenuEnabled& payload) {
    const Opponent o = OpponentOf(payload.Params);
    // The furthest position is cars * Amount - Limit. With 20 cars, Amount 0.25 and Limit 1 it is
    // 4.0: the button works at 3.75 and is off at 4.0. Without cars or "Amount" the product is 0.
    payload.Enabled = o.record != nullptr && static_cast<float>(o.profile->cars.size()) *
                                                         FloatParam(payload.Params, u"Amount", 0.0f) -
                                                     FloatParam(payload.Params, u"Limit", 0.0f) >
                                                 o.profile->opponentListPositions[o.index]
                          ? 1
                          : 0;
}

void kxNextAICar::OnClicked(kxMenuClicked& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record == nullptr) {
        return;
    }
    o.profile->opponentListPositions[o.index] += FloatParam(payload.Params, u"Amount", 0.0f);
    // The size is raised to at least 1 before the subtraction, so an empty list gives 0 and does
    // not wrap. With 12 cars last is 11, and a step from 11 stays at 11.
    const auto last = static_cast<std::uint32_t>(std::max<std::size_t>(o.profile->cars.size(), 1) - 1);
    o.record->car = std::min(o.record->car + 1, last);
    SaveCurrentProfile();
}

// Leaves the row's text as it came.
void kxAICars::OnText(kxMenuText&) {}

// Shows the chosen car again; nothing is changed or saved.
void kxAICars::OnClicked(kxMenuClicked& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record != nullptr) {
        ShowOpponentCar(o);
    }
}

void kxAICars::OnColor(kxMenuColor& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record == nullptr || payload.Item == nullptr) {
        return;
    }
    // The row of the car QuickRaceOpponentCar gives: an index beyond the cars is the last car's.
    const std::size_t cars = o.profile->cars.size();
    // With 12 cars a stored index of 30 marks row 11. The test for no cars comes first because
    // cars - 1 would wrap.
    const bool own =
        cars != 0 &&
        RowNumber(payload.Item) == static_cast<std::int32_t>(std::min<std::size_t>(o.record->car, cars - 1));
    // The active row takes the same colour as the chosen one; other rows keep the colour they came
    // with.
    if (own || payload.Active != 0) {
        ReadFloat4List(payload, payload.Params.GetString(u"Color1", WString()));
    }
}

void kxAICars::OnMenuUpdate(kxGameMenuUpdate& payload) {
    // OpponentOf needs a tree to read from, so an empty one stands in when the update has no
    // parameters.
    const VarTree none;
    const Opponent o = OpponentOf(payload.UpdateParams != nullptr ? *payload.UpdateParams : none);
    if (o.record != nullptr) {
        SmoothScroll(payload, o.profile->opponentListPositions[o.index]);
    }
}

void kxAICars::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record == nullptr || payload.NewItem == nullptr) {
        return;
    }
    // A negative row number becomes 0 before the cast to unsigned. The car is stored before
    // ShowOpponentCar, which asks the profile for the opponent's car.
    o.record->car = static_cast<std::uint32_t>(std::max(RowNumber(payload.NewItem), 0));
    ShowOpponentCar(o);
    SaveCurrentProfile();
}

void kxAICarSkins::OnInitSelection(kxMenuItemInitSelection&) {}

void kxAICarSkins::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record == nullptr || payload.NewItem == nullptr) {
        return;
    }
    // Stored first, because ShowOpponentCar takes the skin from the record.
    o.record->skin = static_cast<std::uint32_t>(std::max(RowNumber(payload.NewItem), 0));
    ShowOpponentCar(o);
    SaveCurrentProfile();
}

void kxAICarSkins::OnClicked(kxMenuClicked& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record != nullptr) {
        ShowOpponentCar(o);
        SaveCurrentProfile();
    }
}

void kxAIName::OnText(kxMenuText& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record == nullptr) {
        return;
    }
    // Only an idle, empty field is filled, so a player who clears the name while typing does not
    // get the old one back. The opponent's index is kept here because OnTextChanged does not read
    // it from its payload.
    if (focused == 0 && text.empty()) {
        text = o.record->name;
        cursorPosition = static_cast<std::int32_t>(text.size());
        index = static_cast<std::int32_t>(o.index);
    }
    UpdateText(payload);
}

void kxAIName::OnTextChanged(kxTextChanged&) {
    CareerProfile* profile = CurrentProfile();
    // The index is the one OnText stored, so it is checked again before it is used on the array.
    if (profile == nullptr || index < 0 || static_cast<std::size_t>(index) >= QUICK_RACE_OPPONENTS) {
        return;
    }
    profile->opponents[index].name = text;
    SaveCurrentProfile();
}

void kxAISkill::OnText(kxMenuText& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record != nullptr) {
        payload.Text = ChoiceText(payload.Params, o.record->skill);
    }
}

void kxAISkill::OnClicked(kxMenuClicked& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record != nullptr) {
        // Steps through 0 to 3 and back to 0. The second modulo brings a negative stored value
        // into range, as % keeps the sign in C++: -3 gives -2, then 2.
        o.record->skill = ((o.record->skill + 1) % 4 + 4) % 4;
        // Skill and the enabled switch only mark the profile as changed, where the car, skin and
        // name handlers call SaveCurrentProfile.
        MarkProfileDirty();
    }
}

void kxAIEnabled::OnText(kxMenuText& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record != nullptr) {
        // Any nonzero value counts as on and reads "S1"; zero reads "S0".
        payload.Text = ChoiceText(payload.Params, o.record->enabled != 0 ? 1 : 0);
    }
}

void kxAIEnabled::OnClicked(kxMenuClicked& payload) {
    const Opponent o = OpponentOf(payload.Params);
    if (o.record != nullptr) {
        o.record->enabled = o.record->enabled != 0 ? 0 : 1;
        MarkProfileDirty();
    }
}

void kxAIEnabled::OnColor(kxMenuColor& payload) {
    const Opponent o = OpponentOf(payload.Params);
    // An opponent who takes part keeps the row's own colour.
    if (o.record == nullptr || o.record->enabled != 0) {
        return;
    }
    ReadFloat4List(payload, payload.Params.GetString(u"DisabledColor", WString()));
    // "DisabledColor" is given on a scale of 0 to 255 and the payload holds 0 to 1, so 51 becomes
    // 0.2. The division has to follow the read.
    payload.R /= 255.0f;
    payload.G /= 255.0f;
    payload.B /= 255.0f;
    payload.A /= 255.0f;
}

// Stays enabled, so that an opponent switched off can be switched on again.
void kxAIEnabled::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = 1;
}
