/*
 * Turns score replies into list rows and reports the local player's result once a race is
 * finished. OnUpdate copies the newest finish into the shared kxPlayerScores, sends it to the
 * source and then polls for replies; OnReply parses those into two pending lists. When a list asks
 * for its items, OnUpdateItems turns the matching pending entries into rows and empties that
 * pending list. The shared player entry serves both its own row and the highlighting of the
 * player's line in the score lists.
 */
#include "frontend/pages/results/ScoreLists.h"

#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/Logger.h"
#include "frontend/pages/options/OptionEntries.h"
#include "game/GameCar.h"
#include "game/GameMLP.h"
#include "game/race/Finish.h"
#include "game/race/RaceStandings.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <algorithm>

const RegistryName kxTrackScoresName("kxTrackScores");
const RegistryName kxPlayerScoresName("kxPlayerScores");

namespace {

// Replies give times as whole numbers of this unit: 6543210 / 100000.0 is 65.4321 seconds. Being a
// double, it keeps the division from being an integer one.
constexpr double TIME_UNITS = 100000.0;

// A template's first root item as a panel (the others are dropped); null without one.
kxPanel* MakeRow(const WString& templateName) {
    std::vector<kxGameMenuItem*> made = TakeTemplateEntries(templateName);
    kxPanel* row = made.empty() ? nullptr : dynamic_cast<kxPanel*>(made.front());
    for (kxGameMenuItem* item : made) {
        // When the first item is not a panel, row is null and this test passes for every non-null
        // item, so the rejected first item is deleted too. The caller takes over the returned row.
        if (item != row) {
            delete item;
        }
    }
    if (row == nullptr) {
        LogPrintf("Cannot make a score row from %s", templateName);
    }
    return row;
}

// The row's n-th child as a text item, or null.
kxTextButton* RowText(kxPanel& row, std::size_t n) {
    return n < row.Children.size() ? dynamic_cast<kxTextButton*>(row.Children[n]) : nullptr;
}

void SetRowText(kxPanel& row, std::size_t n, const WString& text) {
    if (kxTextButton* item = RowText(row, n)) {
        item->Text = text;
    }
}

WString TrimBlanks(const WString& text) {
    const std::size_t first = text.find_first_not_of(u' ');
    if (first == WString::npos) {
        return WString();
    }
    const std::size_t last = text.find_last_not_of(u' ');
    return text.substr(first, last - first + 1);
}

// The list's IntName; a multi-list whose own is empty reads its item area's, where its file puts it.
const WString& ListIntName(kxGameMenuItem& list) {
    if (auto* multiList = dynamic_cast<kxMultiList*>(&list); multiList != nullptr && list.IntName.empty()) {
        return multiList->ItemArea.IntName;
    }
    return list.IntName;
}

} // namespace

WString CarDisplayName(const WString& carName) {
    const std::int32_t index = FindCarIndexByName(carName, false);
    const DynArray<CarDefinition*>& definitions = CarDefinitions();
    // The sign is tested first, because a negative index cast to unsigned would become a huge
    // number. A name without a definition is shown as it came.
    if (index < 0 || static_cast<std::uint32_t>(index) >= definitions.count) {
        return carName;
    }
    return Engine.language.GetText(static_cast<std::uint32_t>(definitions.data[index]->DisplayNameTextId));
}

void kxTrackScores::OnReply(const std::string& code, const std::string& data) {
    const bool track = code == "TS_OK";
    if (!track && code != "LS_OK") {
        return; // "AS_OK" and anything else: nothing to show
    }
    // The size is capped at the largest 32-bit signed value before the cast, so the int length
    // cannot turn negative.
    const WString text =
        WidenChars(data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 0x7FFFFFFF)));
    // The split works from the right because the name may hold blanks: "Max Power GT 6543210"
    // gives the time after the last blank, the car "GT" before it and the name "Max Power".
    const std::size_t last = text.rfind(u' ');
    // With the last blank at position 0, last - 1 would wrap round to npos and rfind would find
    // that same blank again, so this case counts as having no second blank.
    const std::size_t second =
        last == WString::npos || last == 0 ? WString::npos : text.rfind(u' ', last - 1);
    if (second == WString::npos) {
        LogPrintf("kxTrackScores: the score reply \"%S\" has no name, car and time", data);
        return;
    }
    ScoreEntry entry;
    entry.name = text.substr(0, second);
    // The piece starts at the separating blank itself, which the trim removes.
    entry.carName = TrimBlanks(text.substr(second, last - second));
    entry.time = static_cast<float>(ToInt(text.substr(last + 1)) / TIME_UNITS);
    entry.timeText = FormatRaceTime(entry.time);
    (track ? trackScores : lapScores).push_back(std::move(entry));
}

namespace {

// The script's file name without folder and extension: the track's name on the master server.
WString TrackName(const WString& scriptPath) {
    // The folder is cut off first, so a dot in a folder name cannot be taken for the extension:
    // "Data\v1.2\Bay.txt" gives "Bay", and "v1.2\Bay" gives "Bay" as well.
    const std::size_t slash = scriptPath.find_last_of(u"\\/");
    WString name = slash == WString::npos ? scriptPath : scriptPath.substr(slash + 1);
    const std::size_t dot = name.find_last_of(u'.');
    return dot == WString::npos ? name : name.substr(0, dot);
}

} // namespace

void kxTrackScores::OnUpdate(kxGameMenuUpdate&) {
    // The newest finish is compared by address with the one already reported. Until the local
    // racer has finished, reportedFinish stays unchanged and later updates look again.
    if (source != nullptr && !FinishList().empty() && FinishList().back() != reportedFinish) {
        const kxFinish& finish = *FinishList().back();
        const std::int32_t local = finish.FindLocalResult();
        if (local >= 0 && static_cast<std::size_t>(local) < finish.entries.size() &&
            finish.entries[static_cast<std::size_t>(local)].finished != 0) {
            // Marked before the request, so later updates do not send the same finish again.
            reportedFinish = &finish;
            kxPlayerScores& own = PlayerScores();
            const GameCar* car = finish.CarOf(finish.entries[static_cast<std::size_t>(local)]);
            own.name = finish.GetResultName(local);
            own.carName = car != nullptr ? car->definitionName : WString();
            // The race time goes into firstTime and the best lap into secondTime; OnUpdateItems
            // relies on this pairing when it picks the time to compare.
            own.firstTime = finish.GetResultTime(local);
            own.secondTime = finish.GetBestLap(local);
            const GameMLP* game = finish.Game();
            source->Request(TrackName(game != nullptr ? game->scriptPath : WString()),
                            ScoreEntry{own.name, own.carName, FormatRaceTime(own.firstTime), own.firstTime});
        }
    }
    if (source != nullptr) {
        source->Receive([this](const std::string& code, const std::string& data) { OnReply(code, data); });
    }
}

void kxTrackScores::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.List == nullptr || payload.Children == nullptr) {
        return;
    }
    // Any name other than "TrackTime", compared without regard to case, selects the lap list.
    const bool track = EqualsNoCase(ListIntName(*payload.List), u"TrackTime");
    std::vector<ScoreEntry>& pending = track ? trackScores : lapScores;
    const kxPlayerScores& own = PlayerScores();
    const float ownTime = track ? own.firstTime : own.secondTime;
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    for (const ScoreEntry& entry : pending) {
        kxPanel* row = MakeRow(ROW_TEMPLATE);
        if (row == nullptr) {
            break;
        }
        if (EqualsNoCase(entry.name, own.name) && EqualsNoCase(entry.carName, own.carName) &&
            entry.time == ownTime) {
            // The player's own line stands out by wearing the selected colour on its name, car and
            // time.
            for (std::size_t n = 0; n < 3; ++n) {
                if (kxTextButton* item = RowText(*row, n)) {
                    item->Color = item->SelectedColor;
                }
            }
        }
        SetRowText(*row, 0, entry.name);
        SetRowText(*row, 1, CarDisplayName(entry.carName));
        SetRowText(*row, 2, entry.timeText);
        // The offset is taken before the row is added, so rows stack without gaps: with 3 rows
        // present and a height of 20, the new one lands at y = 60.
        MoveEntry(row, 0.0f, static_cast<float>(rows.size()) * row->Size.y);
        rows.push_back(row);
    }
    // Shown entries are dropped so that the next update adds new replies only. This also happens
    // after a failed template, so one batch logs that failure once.
    pending.clear();
}

void kxTrackScores::OnSelectionChanged(kxMenuItemSelectionChanged&) {}

void kxPlayerScores::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.Children == nullptr) {
        return;
    }
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    // Index 0 is the list's header and index 1 the player's row, placed one row height down. Once
    // it exists, later calls just refresh its texts.
    if (rows.size() < 2) {
        kxPanel* row = MakeRow(ROW_TEMPLATE);
        if (row == nullptr) {
            return;
        }
        MoveEntry(row, 0.0f, row->Size.y);
        rows.push_back(row);
    }
    auto* own = rows.size() >= 2 ? dynamic_cast<kxPanel*>(rows[1]) : nullptr;
    if (own == nullptr) {
        return;
    }
    SetRowText(*own, 0, name);
    SetRowText(*own, 1, CarDisplayName(carName));
    SetRowText(*own, 2, FormatRaceTime(firstTime));
    SetRowText(*own, 3, FormatRaceTime(secondTime));
}

// The function-local static gives one shared instance, built on first use.
kxTrackScores& TrackScores() {
    static kxTrackScores function;
    return function;
}

kxPlayerScores& PlayerScores() {
    static kxPlayerScores function;
    return function;
}
