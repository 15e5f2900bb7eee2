#pragma once
// The car page's web score board: kxJRDScores sends the last race's time with the player's name and
// e-mail address (JRD_ADDSCORE) and shows the board (JRD_GETSCORES) through JRDScoreClient, made on
// first use. Names travel as Base64 of their UTF-16LE bytes. Main thread; the requests run on the web
// client's workers.

#include "core/web/WebRequestClient.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/TextField.h"

#include <cstdint>
#include <map>

#define KX_GARAGE_NAME(N) extern const RegistryName N##Name;
KX_GARAGE_NAME(kxJRDScores)
KX_GARAGE_NAME(kxJRDEmail)
#undef KX_GARAGE_NAME

// The Base64 text of the string's UTF-16LE bytes.
WString EncodeWideBase64(const WString& text);
// The UTF-16LE characters of the decoded bytes (an odd last byte dropped); empty for undecodable text.
WString DecodeWideBase64(const WString& text);

// Scores by received time, ascending; equal times in the order they arrived.
class JRDScoreClient : public WebRequestClient {
public:
    // Enters the frame listeners (the base's constructor).
    JRDScoreClient();

    // Empties the board and asks for it again. Without a host nothing is sent (logged), here and in
    // AddScore.
    void RequestScores();
    // Sends a score: the name and e-mail as Base64, each percent-encoded, and the time in whole
    // milliseconds.
    void AddScore(const WString& name, const WString& email, float seconds);

    void OnStartElement(const char* name, const char** attributes) override;
    void OnEndElement(const char* name) override;

    // OnAddScore: the board is fetched again (once a reply). OnGetScores: its User elements.
    void OnAddScore(const XmlElementFrame& frame);
    void ReadScoreEntry(const XmlElementFrame& frame);

    std::multimap<float, WString> scores;
    std::uint32_t scoreCount = 0;

private:
    bool HasHost() const;
};

// The client, or null before the first click that needs it.
JRDScoreClient* TheJRDScoreClient();
// The client, made with JRD_HOST when there is none.
JRDScoreClient& MakeJRDScoreClient();
// Deletes the client (its running requests drop their replies); the next use makes a new one.
void ReleaseJRDScoreClient();
// The player's time of the last race that "Activate" took; 0 at start.
float& JRDResultTime();

// "Activate": the time of the finished race. Else the name and e-mail fields into VOX_LOGIN and
// JRD_EMAIL (saved), then "Submit" sends the score or, without it, the board is fetched.
class kxJRDScores : public MenuFunction<kxJRDScores, MessageHandler, kxJRDScoresName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);
    // One row a score: "%d." with the place, the name, the time.
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxJRDScores::OnClicked>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxJRDScores::OnUpdateItems>>;
};

// The score board's e-mail field; its text shows while focused or not empty.
class kxJRDEmail : public MenuFunction<kxJRDEmail, kxTextField, kxJRDEmailName> {
public:
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxJRDEmail::OnText>>;
};
