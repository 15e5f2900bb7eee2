// The ghost and multiplayer lap and player-count settings.

#include "core/Engine.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/MPFunctions.h"
#include "frontend/career/RaceFunctions.h"
#include "frontend/career/TemplateList.h"
#include "ui/TextButton.h"

namespace {

// Fills menu lists with numbers and turns the picked one into a ghost or multiplayer setting. Rows
// are made from the list's template, and the number stored in a row's IntName is what is read back
// on selection. The two multiplayer settings share Preselect and Choose and differ only in the
// field of MPGameMessage they point to. A choice goes to the console variable and, when there is a
// session, also into its game description.
constexpr int MP_ENTRIES = 10;

const TemplateListRule& EntryRule() {
    static const TemplateListRule rule = {PLACE_BELOW_FIXED_STEP, true, u"", 0.0f, 0.0f};
    return rule;
}

// "1" to "count" from the list's template, once.
void BuildNumberEntries(kxMenuItemUpdateItems& payload, int count) {
    // A list that already has rows is left alone, so a repeated update does not add the numbers
    // twice. A count of zero or less builds nothing.
    if (payload.Children == nullptr || !payload.Children->empty() || count <= 0) {
        return;
    }
    RefillTemplateList(payload, static_cast<std::size_t>(count), EntryRule(),
                       [](kxGameMenuItem& row, std::size_t i) {
                           const WString number = FormatW(u"%d", static_cast<int>(i + 1));
                           // Row 0 gets "1". IntName must stay a bare number because EntryNumber
                           // converts it back.
                           row.IntName = number;
                           if (auto* text = dynamic_cast<kxTextButton*>(&row)) {
                               text->Text = number;
                           } else {
                               SetRowText(row, 0, number);
                           }
                       });
}

// A session that joined a game hosted elsewhere.
MPSessionLink* JoinedSession() {
    MPSessionLink* session = CareerSession();
    return session != nullptr && session->IsClient() && !session->IsHosting() ? session : nullptr;
}

// Returns 0 when nothing is selected. Negative numbers also give 0, since the cast would turn -1
// into 4294967295.
std::uint32_t EntryNumber(const kxMenuItemSelectionChanged& payload) {
    const int value = payload.NewItem != nullptr ? ToInt(payload.NewItem->IntName) : 0;
    return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

using DescriptionField = std::uint32_t MPGameMessage::*;

// A client shows the host's value; else the variable's.
void Preselect(kxConfigFunc& setting, kxMenuItemInitSelection& payload, DescriptionField field) {
    if (MPSessionLink* session = JoinedSession()) {
        // A joined client must not preselect from its own variable, which may differ from what the
        // host has set.
        payload.SelectName = FormatW(u"%d", static_cast<int>(session->game.*field));
        return;
    }
    setting.ReadValue(payload);
}

// The variable, then the description's field, sent in 0.1 seconds.
void Choose(kxConfigFunc& setting, kxMenuItemSelectionChanged& payload, DescriptionField field) {
    setting.ApplyValue(payload);
    if (MPSessionLink* session = CareerSession()) {
        session->game.*field = EntryNumber(payload);
        session->gameTimer = 0.1f;
    }
}

} // namespace

void kxGhostLapCount::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    const VarEntry& given = payload.Params.Get(u"MaxLapCount");
    // Without the parameter the list runs from 1 to 10.
    BuildNumberEntries(payload, given.isSet ? ToInt(given.value) : 10);
}

void kxGhostLapCount::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    ApplyValue(payload);
    if (CareerProfile* profile = CurrentProfile()) {
        UpdateGhostInfo(FindRaceProgress(profile->careerRaces, profile->currentRace));
    }
}

void kxMPMaxPlayers::OnInitSelection(kxMenuItemInitSelection& payload) {
    Preselect(*this, payload, &MPGameMessage::maxPlayers);
}

void kxMPMaxPlayers::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    // A fixed list of 1 to 10, the same length as that of the lap count.
    BuildNumberEntries(payload, MP_ENTRIES);
}

void kxMPMaxPlayers::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    Choose(*this, payload, &MPGameMessage::maxPlayers);
}

void kxMPLapCount::OnInitSelection(kxMenuItemInitSelection& payload) {
    Preselect(*this, payload, &MPGameMessage::lapCount);
}

void kxMPLapCount::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    BuildNumberEntries(payload, MP_ENTRIES);
}

void kxMPLapCount::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    Choose(*this, payload, &MPGameMessage::lapCount);
}

std::unique_ptr<MessageHandler> MakeGhostLapCount() {
    return MakeMenuFunction<kxGhostLapCount>();
}
std::unique_ptr<MessageHandler> MakeMPMaxPlayers() {
    return MakeMenuFunction<kxMPMaxPlayers>();
}
std::unique_ptr<MessageHandler> MakeMPLapCount() {
    return MakeMenuFunction<kxMPLapCount>();
}
