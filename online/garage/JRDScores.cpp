/*
 * Submits race times to a web score board and shows the board in the menu. A click on kxJRDScores
 * either stores the time of the last finished race or saves the name and e-mail and uses the
 * shared client. A submitted score is not shown at once: the reply to it reaches OnAddScore, which
 * requests the board, and ReadScoreEntry then fills the client's scores from that reply.
 * OnUpdateItems lists whatever the client holds at that moment.
 */
#include "online/garage/JRDScores.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "frontend/career/TemplateList.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "game/race/Finish.h"
#include "game/race/RaceStandings.h"
#include "online/garage/GaragePage.h"
#include "online/lobby/TemplateRows.h"
#include "online/lobby/VoxPage.h"
#include "platform/win32/CodePage.h"
#include "ui/Base64.h"

#include <cmath>
#include <memory>
#include <vector>

#define KX_GARAGE_NAME(N) const RegistryName N##Name(#N);
KX_GARAGE_NAME(kxJRDScores)
KX_GARAGE_NAME(kxJRDEmail)
#undef KX_GARAGE_NAME

namespace {

// Ties message names in a reply to the members that handle them; DispatchStart looks them up here
// for every start element.
const XmlMessage<JRDScoreClient> MESSAGES[] = {
    {u"OnAddScore", u"OnAddScore", &JRDScoreClient::OnAddScore},
    {u"OnGetScores", u"OnGetScores", &JRDScoreClient::ReadScoreEntry},
};

std::unique_ptr<JRDScoreClient>& ClientHolder() {
    static std::unique_ptr<JRDScoreClient> client;
    return client;
}

// A parameter that is not set counts as 0, so an absent "Activate" or "Submit" reads as off.
int IntParam(const VarTree& params, const char16_t* name) {
    const VarEntry entry = params.Get(name);
    return entry.isSet ? static_cast<int>(ToInt(entry.value)) : 0;
}

WString Setting(const char16_t* name, const char16_t* fallback) {
    return ConsoleVariables.GetString(name, fallback);
}

WString FieldText(const kxTextField* field) {
    return field != nullptr ? field->text : WString();
}

} // namespace

// Each unit gives two bytes, low byte first, whatever the machine's byte order: "A" (0x0041)
// becomes 41 00 before the Base64 step.
WString EncodeWideBase64(const WString& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return Base64Encode(bytes.data(), bytes.size());
}

WString DecodeWideBase64(const WString& text) {
    const std::vector<std::uint8_t> bytes = Base64Decode(text);
    WString decoded;
    decoded.reserve(bytes.size() / 2);
    // Testing i + 1 keeps the read of the high byte inside the array when the number of bytes is
    // odd.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        decoded.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return decoded;
}

JRDScoreClient::JRDScoreClient() = default;

bool JRDScoreClient::HasHost() const {
    if (host.empty()) {
        LogPrintf("JRD: no score board host (JRD_HOST); nothing is sent");
        return false;
    }
    return true;
}

void JRDScoreClient::RequestScores() {
    // The old board goes before the host check, so without a host the list ends up empty instead
    // of showing stale scores.
    scores.clear();
    scoreCount = 0;
    if (!HasHost()) {
        return;
    }
    Request(Setting(u"JRD_GETSCORES", u"/vox/JRD_GetScores.php"), WString());
}

void JRDScoreClient::AddScore(const WString& name, const WString& email, float seconds) {
    if (!HasHost()) {
        return;
    }
    // The product is formed in double and cut, not rounded, to whole milliseconds: 62.25 seconds
    // is sent as 62250.
    const auto milliseconds = static_cast<std::int64_t>(std::trunc(static_cast<double>(seconds) * 1000.0));
    // Base64 text can hold '+', '/' and '=', which have meanings of their own in a query string,
    // hence the percent-encoding on top.
    RequestF(Setting(u"JRD_ADDSCORE", u"/vox/JRD_AddScore.php"), "?Name=%s&Email=%s&TimeInMilliseconds=%d",
             PercentEncode(EncodeWideBase64(name)), PercentEncode(EncodeWideBase64(email)), milliseconds);
}

void JRDScoreClient::OnStartElement(const char* name, const char** attributes) {
    DispatchStart(*this, MessageTable<JRDScoreClient>(MESSAGES), name, attributes);
}

// Must balance each start element: OnAddScore judges its depth by the size of this stack.
void JRDScoreClient::OnEndElement(const char*) {
    PopElement();
}

void JRDScoreClient::OnAddScore(const XmlElementFrame&) {
    // Only the message's own element: elements inside it fetch nothing more.
    if (elementStack.size() == 1) {
        RequestScores();
    }
}

void JRDScoreClient::ReadScoreEntry(const XmlElementFrame& frame) {
    // Other elements of the reply, the enclosing one included, pass through here too and are
    // skipped.
    if (!EqualsNoCase(frame.elementName, u"User")) {
        return;
    }
    const float milliseconds = ToFloat(GetXmlAttribute(frame, u"TimeInMilliseconds", u"0"));
    // A NaN key would break the ordering that the multimap relies on, so such an entry is dropped,
    // and an infinite time with it.
    if (!std::isfinite(milliseconds)) {
        return;
    }
    // An equal key goes after the ones before it: equal times keep their arrival order.
    scores.emplace(milliseconds / 1000.0f, DecodeWideBase64(GetXmlAttribute(frame, u"Name", WString())));
    ++scoreCount;
}

JRDScoreClient* TheJRDScoreClient() {
    return ClientHolder().get();
}

JRDScoreClient& MakeJRDScoreClient() {
    std::unique_ptr<JRDScoreClient>& client = ClientHolder();
    if (client == nullptr) {
        client = std::make_unique<JRDScoreClient>();
        // The host is set when the client is made. A later change of JRD_HOST is not picked up
        // here until ReleaseJRDScoreClient has run and a new client is made.
        client->SetHost(Setting(u"JRD_HOST", u"http://127.0.0.1:34701"));
    }
    return *client;
}

void ReleaseJRDScoreClient() {
    ClientHolder().reset();
}

float& JRDResultTime() {
    static float seconds = 0.0f;
    return seconds;
}

void kxJRDScores::OnClicked(kxMenuClicked& payload) {
    if (IntParam(payload.Params, u"Activate") != 0) {
        MakeJRDScoreClient();
        if (FinishList().empty()) {
            return;
        }
        // The newest race is the last in the list. Its time is taken only when the local player
        // has a result with at least one split; otherwise the time stored before stays.
        const kxFinish& finish = *FinishList().back();
        const std::int32_t local = finish.FindLocalResult();
        if (local >= 0 && static_cast<std::size_t>(local) < finish.entries.size() &&
            !finish.entries[static_cast<std::size_t>(local)].splits.empty()) {
            JRDResultTime() = finish.GetResultTime(local);
        }
        return;
    }
    const WString name = FieldText(VoxPage().loginName);
    const WString email = FieldText(GaragePage().email);
    // Both fields are stored before the request, so they are kept even when there is no host. A
    // failed save is logged and the request still goes out.
    ConsoleVariables.Set(u"VOX_LOGIN", name, true);
    ConsoleVariables.Set(u"JRD_EMAIL", email, true);
    if (!ConsoleVariables.Save(SettingsFileName)) {
        LogPrintf("The score board's name and e-mail could not be saved to %s", SettingsFileName);
    }
    JRDScoreClient& client = MakeJRDScoreClient();
    if (IntParam(payload.Params, u"Submit") != 0) {
        client.AddScore(name, email, JRDResultTime());
    } else {
        client.RequestScores();
    }
}

void kxJRDScores::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    const JRDScoreClient* client = TheJRDScoreClient();
    TemplateListRule rule;
    rule.placement = PLACE_BY_OFFSETS;
    rule.defaultOffsetY = 24.0f;
    // A multimap has no access by index, so the rows use a vector of pointers to its entries. They
    // are used only during this call, while the map is not changed.
    std::vector<const std::pair<const float, WString>*> entries;
    if (client != nullptr) {
        for (const auto& entry : client->scores) {
            entries.push_back(&entry);
        }
    }
    RefillTemplateList(payload, entries.size(), rule, [&](kxGameMenuItem& row, std::size_t i) {
        TagRow(row, FormatW(u"%d", static_cast<std::int32_t>(i)));
        // Places count from 1: row 0, the shortest time, shows "1.".
        SetRowText(row, 0, FormatW(u"%d.", static_cast<std::int32_t>(i + 1)));
        SetRowText(row, 1, entries[i]->second);
        SetRowText(row, 2, FormatRaceTime(entries[i]->first));
    });
}

void kxJRDEmail::OnText(kxMenuText& payload) {
    // Otherwise the payload is left alone, so the menu item's own text stays visible.
    if (focused != 0 || !text.empty()) {
        UpdateText(payload);
    }
}
