#pragma once
// The room page of the online lobby: the current room's items (enter, leave or sign out, sign in,
// ready, the countdown, the player count, the track and its picture, the members, the room's
// properties and picture, the pulse), the chat and the service messages, the race start of a room,
// the car setup items, the results and the revenge. The functions read and change OnlineState and
// the online car setup; the race item and the countdown are frame listeners. Main thread.

#include "core/Engine.h"
#include "frontend/pages/MenuFunction.h"
#include "render/VideoResource.h"
#include "ui/TextField.h"

#include <cstdint>
#include <map>
#include <vector>

// The room page's functions.
#define KX_ROOM_FUNCTIONS(X)                                                                                 \
    X(kxVOXEnterRoom)                                                                                        \
    X(kxVOXLeaveRoom)                                                                                        \
    X(kxVOXRoomSignIn)                                                                                       \
    X(kxVOXRoomReady)                                                                                        \
    X(kxVOXRoomCountdown)                                                                                    \
    X(kxVOXPlayerCount)                                                                                      \
    X(kxVOXTrackName)                                                                                        \
    X(kxVOXTrackLongName)                                                                                    \
    X(kxVOXTrackDescription)                                                                                 \
    X(kxVOXTrackImage)                                                                                       \
    X(kxVOXPlayerList)                                                                                       \
    X(kxVOXRoomInfo)                                                                                         \
    X(kxPulseEffect)                                                                                         \
    X(kxVOXChatField)                                                                                        \
    X(kxVOXChatWindow)                                                                                       \
    X(kxVOXMessages)                                                                                         \
    X(kxVOXRace)                                                                                             \
    X(kxVOXRestartGame)                                                                                      \
    X(kxVOXSetPlayers)                                                                                       \
    X(kxVOXAbortGame)                                                                                        \
    X(kxVOXProfileCar)                                                                                       \
    X(kxVOXCarSpeed)                                                                                         \
    X(kxVOXCarAccel0)                                                                                        \
    X(kxVOXCarAccel1)                                                                                        \
    X(kxVOXCarAccel2)                                                                                        \
    X(kxVOXCarGear)                                                                                          \
    X(kxVOXCarSuspension)                                                                                    \
    X(kxVOXCarAutoGear)                                                                                      \
    X(kxVOXLoadProfile)                                                                                      \
    X(kxVOXSaveProfile)                                                                                      \
    X(kxVOXRevenge)                                                                                          \
    X(kxVOXRaceResults)

#define KX_ROOM_NAME(N) extern const RegistryName N##Name;
KX_ROOM_FUNCTIONS(KX_ROOM_NAME)
#undef KX_ROOM_NAME

// A name a room gives for a file (City, Track, Weather): 1-64 characters, no '\', '/', ':', "..",
// nor control characters.
bool IsPlainRoomName(const WString& name);

// ---- The room's items

class kxVOXEnterRoom : public MenuFunction<kxVOXEnterRoom, MessageHandler, kxVOXEnterRoomName> {
public:
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxVOXEnterRoom::OnColor>,
                            MenuSlot<kxMenuEnabledName, &kxVOXEnterRoom::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxVOXEnterRoom::OnClicked>>;
};

// Leaving turns into signing out while signed in.
class kxVOXLeaveRoom : public MenuFunction<kxVOXLeaveRoom, MessageHandler, kxVOXLeaveRoomName> {
public:
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxVOXLeaveRoom::OnColor>,
                            MenuSlot<kxMenuEnabledName, &kxVOXLeaveRoom::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxVOXLeaveRoom::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxVOXLeaveRoom::OnText>>;
};

#define KX_ROOM_STEP(N)                                                                                      \
    class N : public MenuFunction<N, MessageHandler, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnColor(kxMenuColor& payload);                                                          \
        virtual void OnClicked(kxMenuClicked& payload);                                                      \
        using Slots =                                                                                        \
            MenuSlots<MenuSlot<kxMenuColorName, &N::OnColor>, MenuSlot<kxMenuClickedName, &N::OnClicked>>;   \
    };
KX_ROOM_STEP(kxVOXRoomSignIn)
KX_ROOM_STEP(kxVOXRoomReady)
#undef KX_ROOM_STEP

// Counts the seconds since the service's last countdown announcement.
class kxVOXRoomCountdown : public MenuFunction<kxVOXRoomCountdown, MessageHandler, kxVOXRoomCountdownName>,
                           public FrameListener {
public:
    // The seconds left, never below 0.
    virtual void OnValue(kxMenuValue& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuValueName, &kxVOXRoomCountdown::OnValue>,
                            MenuSlot<kxMenuColorName, &kxVOXRoomCountdown::OnColor>,
                            MenuSlot<kxMenuTextName, &kxVOXRoomCountdown::OnText>>;
    void OnFrame(float dt) override;
};

#define KX_ROOM_TEXT(N)                                                                                      \
    class N : public MenuFunction<N, MessageHandler, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnText(kxMenuText& payload);                                                            \
        using Slots = MenuSlots<MenuSlot<kxMenuTextName, &N::OnText>>;                                       \
    };
KX_ROOM_TEXT(kxVOXPlayerCount)
// All three show the room's Track.
KX_ROOM_TEXT(kxVOXTrackName)
KX_ROOM_TEXT(kxVOXTrackLongName)
KX_ROOM_TEXT(kxVOXTrackDescription)

// "Scripts\<Track>\Image.KXT", loaded again only when the track changes (ignoring case).
class kxVOXTrackImage : public MenuFunction<kxVOXTrackImage, MessageHandler, kxVOXTrackImageName> {
public:
    ~kxVOXTrackImage() override;
    virtual void OnImage(kxMenuImage& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuImageName, &kxVOXTrackImage::OnImage>>;

    WString cachedTrack = u"None";
    Texture* texture = nullptr;
};

class kxVOXPlayerList : public MenuFunction<kxVOXPlayerList, MessageHandler, kxVOXPlayerListName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVOXPlayerList::OnUpdateItems>>;
};

// One property of the room ("Property", ignoring case) and the room's picture.
class kxVOXRoomInfo : public MenuFunction<kxVOXRoomInfo, MessageHandler, kxVOXRoomInfoName> {
public:
    static constexpr std::size_t MAX_PICTURES = 64;

    ~kxVOXRoomInfo() override;
    virtual void OnText(kxMenuText& payload);
    virtual void OnImage(kxMenuImage& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxVOXRoomInfo::OnText>,
                            MenuSlot<kxMenuImageName, &kxVOXRoomInfo::OnImage>>;

    // Name to texture; a failed load is kept as null.
    std::map<WString, Texture*> pictures;
};

// A pulsing colour while the function named by "Enabled" says enabled.
class kxPulseEffect : public MenuFunction<kxPulseEffect, MessageHandler, kxPulseEffectName> {
public:
    virtual void OnColor(kxMenuColor& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxPulseEffect::OnColor>>;
};

// ---- Chat and service messages

class kxVOXChatField : public MenuFunction<kxVOXChatField, kxTextField, kxVOXChatFieldName> {
public:
    // The field's text only while it has the focus.
    virtual void OnText(kxMenuText& payload);
    // Sends the trimmed text on the current room's connection.
    virtual void OnTextChanged(kxTextChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxVOXChatField::OnText>,
                            MenuSlot<kxTextChangedName, &kxVOXChatField::OnTextChanged>>;
};

class kxVOXChatWindow : public MenuFunction<kxVOXChatWindow, MessageHandler, kxVOXChatWindowName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVOXChatWindow::OnUpdateItems>>;
};

// The service messages word-wrapped to "ClipSize" with the font "Font", rows 20 apart.
class kxVOXMessages : public MenuFunction<kxVOXMessages, MessageHandler, kxVOXMessagesName> {
public:
    static constexpr float ROW_STEP = 20.0f;

    struct Line {
        WString text;
        // The count of service messages ever added up to and with the line's own.
        std::uint64_t nextSource = 0;
    };

    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVOXMessages::OnUpdateItems>>;

    // Wraps the messages not wrapped yet.
    void Wrap(Font& font, float clip);

    std::vector<Line> lines;
};

// Splits one text into lines no wider than `clip` at blanks; a word wider than the clip stays whole.
std::vector<WString> WrapMessage(Font& font, const WString& text, float clip);

// ---- Race start

// The click sets the pending start; the next frame runs StartOnlineRace.
// While it exists its flag is the lobby client's OnlineRacePending.
class kxVOXRace : public MenuFunction<kxVOXRace, MessageHandler, kxVOXRaceName>, public FrameListener {
public:
    kxVOXRace();
    ~kxVOXRace() override;
    kxVOXRace(const kxVOXRace&) = delete;
    kxVOXRace& operator=(const kxVOXRace&) = delete;
    virtual void OnClicked(kxMenuClicked& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxVOXRace::OnClicked>>;
    void OnFrame(float dt) override;

    bool pending = false;
};

#define KX_ROOM_CLICK(N)                                                                                     \
    class N : public MenuFunction<N, MessageHandler, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnClicked(kxMenuClicked& payload);                                                      \
        using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &N::OnClicked>>;                                 \
    };
// Starts on the next frame through the race item's pending flag (started inside the click it would
// close the menu whose item is being clicked).
KX_ROOM_CLICK(kxVOXRestartGame)
KX_ROOM_CLICK(kxVOXSetPlayers)
KX_ROOM_CLICK(kxVOXAbortGame)
KX_ROOM_CLICK(kxVOXLoadProfile)
KX_ROOM_CLICK(kxVOXSaveProfile)
#undef KX_ROOM_CLICK

// The wait before joining a game server: SleepSeconds unless a test sets its own.
extern void (*RoomRaceWait)(float seconds);
// The HUD prefix of a room type; null for another type.
const char16_t* RoomHudPrefix(std::int32_t roomType);
// The race of the current room: local (room types 0, 1 and none) or on the game server the service
// named (2, 3). A room whose City, Track or Weather is not a plain name is not started.
void StartOnlineRace();

// ---- Car setup, results and revenge

KX_ROOM_TEXT(kxVOXProfileCar)
// The item's text as a format of the figure.
KX_ROOM_TEXT(kxVOXCarSpeed)
KX_ROOM_TEXT(kxVOXCarAccel0)
KX_ROOM_TEXT(kxVOXCarAccel1)
KX_ROOM_TEXT(kxVOXCarAccel2)
#undef KX_ROOM_TEXT

// A setting slider: the text by its sign (keys base, base + 1, base + 2), its value, its change.
#define KX_ROOM_SETTING(N)                                                                                   \
    class N : public MenuFunction<N, MessageHandler, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnText(kxMenuText& payload);                                                            \
        virtual void OnValue(kxMenuValue& payload);                                                          \
        virtual void OnValueChanged(kxMenuItemValueChanged& payload);                                        \
        using Slots =                                                                                        \
            MenuSlots<MenuSlot<kxMenuTextName, &N::OnText>, MenuSlot<kxMenuValueName, &N::OnValue>,          \
                      MenuSlot<kxMenuItemValueChangedName, &N::OnValueChanged>>;                             \
    };
KX_ROOM_SETTING(kxVOXCarGear)
KX_ROOM_SETTING(kxVOXCarSuspension)
#undef KX_ROOM_SETTING

class kxVOXCarAutoGear : public MenuFunction<kxVOXCarAutoGear, MessageHandler, kxVOXCarAutoGearName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxVOXCarAutoGear::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxVOXCarAutoGear::OnColor>,
                            MenuSlot<kxMenuClickedName, &kxVOXCarAutoGear::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxVOXCarAutoGear::OnText>>;
};

class kxVOXRevenge : public MenuFunction<kxVOXRevenge, MessageHandler, kxVOXRevengeName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxVOXRevenge::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxVOXRevenge::OnText>>;
};

// Rows placed by Position (OffsetX, OffsetY per place); the unfinished from the bottom upwards.
class kxVOXRaceResults : public MenuFunction<kxVOXRaceResults, MessageHandler, kxVOXRaceResultsName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVOXRaceResults::OnUpdateItems>>;

    // Each row's place as the template gave it.
    std::map<const kxGameMenuItem*, Vec2> origins;
};
