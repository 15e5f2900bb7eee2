// The score board: the last race's score, the board near a score from the web server, the own entry
// with its name entry, and the board's list.

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/input/InputSystem.h"
#include "frontend/career/RaceFunctions.h"
#include "frontend/career/TemplateList.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "platform/win32/CodePage.h"
#include "ui/Button.h"
#include "world/objects/StreetFurniture.h"

#include <chrono>
#include <cmath>

namespace {

// Runs the score board from the request to the finished rows. A click empties the board, may add
// the player's own row and start listening for a name, then asks the web server for the scores
// near a value. The XML reply comes in through OnStartElement and OnScores, which sort its entries
// in around the own row. OnUpdateItems draws the list, and Enter ends the typing and sends the own
// score through Submit.
constexpr std::uint32_t KEY_ENTER = 28;
constexpr std::uint32_t KEY_PAD_ENTER = 156;

const XmlMessage<kxPlayerScore> REPLIES[] = {
    {u"OnGetScores", u"OnGetScores", &kxPlayerScore::OnScores},
    {u"OnAddScore", u"OnAddScore", nullptr},
};

const TemplateListRule& BoardRule() {
    static const TemplateListRule rule = {PLACE_BELOW_BY_PANEL_HEIGHT, true, u"", 0.0f, 0.0f};
    return rule;
}

// The script of the game last started, empty before the first.
WString LastScript() {
    kxGameRoot* root = CurrentGameRoot();
    return root != nullptr && root->game != nullptr ? root->game->ScriptPath() : WString();
}

// Seconds since the first call: the blink's clock.
double RunningSeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Either Enter key finishes the name. Submit switches the listening off itself.
void ScoreNameEntry::OnTextFrame() {
    if (owner != nullptr && TheInputSystem != nullptr &&
        (TheInputSystem->KeyWentDown(KEY_ENTER) || TheInputSystem->KeyWentDown(KEY_PAD_ENTER))) {
        owner->Submit();
    }
}

kxPlayerScore::kxPlayerScore() {
    // The name entry keeps a pointer back to this object, so the object must stay at its address.
    nameEntry.owner = this;
}

kxPlayerScore::~kxPlayerScore() {
    // The input system was given the address of a member, which has to be withdrawn before the
    // member is gone.
    ListenForName(false);
}

void kxPlayerScore::ListenForName(bool on) {
    // The registered test keeps the entry from being added twice, so repeated calls with the same
    // value are harmless.
    if (on && nameEntry.registered == 0 && TheInputSystem != nullptr) {
        TheInputSystem->AddListener(&nameEntry);
    } else if (!on && nameEntry.registered != 0 && TheInputSystem != nullptr) {
        TheInputSystem->RemoveListener(&nameEntry);
    }
    nameEntry.active = on ? 1 : 0;
}

bool kxPlayerScore::ReadyHost() {
    const WString address = GetVarString(ConsoleVariables.Get(u"ScoreBoardHost"), WString());
    if (address.empty()) {
        // Logged once per object, as each request attempt comes through here.
        if (!hostMissingLogged) {
            LogPrintf("kxPlayerScore: ScoreBoardHost is not set, the score board makes no request");
            hostMissingLogged = true;
        }
        return false;
    }
    // The variable is read again for each request, so a changed address takes effect with the next
    // one.
    if (address != host) {
        SetHost(address);
    }
    return true;
}

void kxPlayerScore::Insert(ScoreBoardRow entry) {
    const std::int32_t value = ToInt(entry.score);
    auto at = entries.begin();
    // Keeps the rows in falling order by number, not by text. A new score goes behind equal ones:
    // 700 added to 900, 700, 500 becomes the third row.
    while (at != entries.end() && ToInt(at->score) >= value) {
        ++at;
    }
    entries.insert(at, std::move(entry));
}

void kxPlayerScore::OnText(kxMenuText& payload) {
    // The item's own text is the format into which the count is put.
    payload.Text = FormatW(payload.Text, CollectedBonusCount.load());
}

void kxPlayerScore::OnClicked(kxMenuClicked& payload) {
    entries.clear();
    // Each fetch reads a stream of its own: a reply cut short before does not swallow the next.
    Reset();
    const VarEntry& script = payload.Params.Get(u"Script");
    const VarEntry& score = payload.Params.Get(u"Score");
    // Parameters of the menu item take precedence; without them the last game's script and the
    // collected count are used.
    const WString scriptName = script.isSet ? script.value : LastScript();
    const std::int32_t value = score.isSet ? ToInt(score.value) : CollectedBonusCount.load();
    if (ToInt(payload.Params.Get(u"AddScore").value) != 0) {
        ScoreBoardRow own;
        own.name = u"Type your name";
        own.score = FormatW(u"%d", value);
        own.colour[1] = 0.0f;
        own.colour[2] = 0.0f;
        own.own = 1;
        Insert(std::move(own));
        ListenForName(true);
        // The count was already copied into value, so the row and the request below keep the
        // score.
        CollectedBonusCount = 0;
    } else {
        ListenForName(false);
    }
    if (ReadyHost()) {
        RequestF(u"/Pekt_GetScores.php", "?Score=%d&Script=%s", value, PercentEncode(scriptName));
    }
}

void kxPlayerScore::Submit() {
    // Typing ends even if nothing can be sent afterwards.
    ListenForName(false);
    for (const ScoreBoardRow& entry : entries) {
        if (entry.own != 0) {
            if (ReadyHost()) {
                RequestF(u"/Pekt_AddScore.php", "?Score=%s&Name=%s&Script=%s", PercentEncode(entry.score),
                         PercentEncode(nameEntry.text), PercentEncode(LastScript()));
            }
            return;
        }
    }
    LogPrintf("kxPlayerScore: no score of the player's own to send");
}

void kxPlayerScore::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    OnFrame(0.01f);
    std::size_t own = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].own != 0) {
            own = i;
            break;
        }
    }
    // The own row is shown as rank + 1 and the others count from it: with rank 57 and the own row
    // at index 2, base is 55, so the rows start at 56 and the own one reads 58. Without an own row
    // the first one shows rank + 1.
    const std::int64_t base = static_cast<std::int64_t>(rank) - static_cast<std::int64_t>(own);
    // The sine is positive for half of its period of about 0.63 seconds, which makes the cursor
    // blink while a name is being typed.
    const bool blink = nameEntry.active != 0 && std::sin(10.0 * RunningSeconds()) > 0.0;
    RefillTemplateList(payload, entries.size(), BoardRule(), [&](kxGameMenuItem& row, std::size_t i) {
        const ScoreBoardRow& entry = entries[i];
        SetRowText(row, 0,
                   FormatW(u"%d.", static_cast<std::int32_t>(static_cast<std::int64_t>(i) + 1 + base)));
        // The own row shows the text as it is typed, not the name stored in the entry.
        SetRowText(row, 1, entry.own != 0 ? nameEntry.text + (blink ? u"_" : u"") : entry.name);
        if (auto* name = dynamic_cast<kxButton*>(RowChild(row, 1))) {
            name->Color = {entry.colour[0], entry.colour[1], entry.colour[2], entry.colour[3]};
        }
        SetRowText(row, 2, entry.score);
    });
}

void kxPlayerScore::OnScores(const XmlElementFrame& frame) {
    if (EqualsNoCase(frame.elementName, u"OnGetScores")) {
        rank = ToInt(GetXmlAttribute(frame, u"Rank", WString()));
        // A new reply starts its own count; entries beyond MAX_REPLY_ENTRIES are dropped.
        replyEntries = 0;
    } else if (EqualsNoCase(frame.elementName, u"Entry") && replyEntries < MAX_REPLY_ENTRIES) {
        ScoreBoardRow entry;
        entry.name = GetXmlAttribute(frame, u"Name", WString());
        entry.score = GetXmlAttribute(frame, u"Score", WString());
        Insert(std::move(entry));
        ++replyEntries;
    }
}

void kxPlayerScore::OnStartElement(const char* name, const char** attributes) {
    if (DispatchStart(*this, MessageTable<kxPlayerScore>(REPLIES), name, attributes)) {
        return;
    }
    WString element = win32::FromUtf8(name != nullptr ? name : "");
    // The stream's own root; only at the top.
    if (elementStack.empty() && EqualsNoCase(element, u"Root")) {
        return;
    }
    LogPrintf("Received unknown Vox message: %s", element);
    // Even an unknown element is pushed, because OnEndElement pops for any closing tag and the
    // stack would otherwise lose its balance.
    elementStack.push_back({noAttributes, WString(), std::move(element)});
}

void kxPlayerScore::OnEndElement(const char*) {
    PopElement();
}

std::unique_ptr<MessageHandler> MakePlayerScore() {
    return MakeMenuFunction<kxPlayerScore>();
}
