/*
 * Declares the objects that answer the lobby menu's messages: text, colour, enabled state, images,
 * list rows, clicks and slider values. Each class pairs message names with its member functions in
 * a Slots list, and MenuFunction ties the class to its base and its registry name. Classes without
 * fields of their own must take their answers from elsewhere; the few with fields keep them from
 * one message to the next, because the objects are static. The functions at the end hand out some
 * objects singly, and all of them in three ordered lists for the loader.
 */
#pragma once
// The lobby page's menu functions, one static object each, in the page's table order. They act on the
// current lobby page (net/lobby/LobbyPage.h). Main thread.

#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/garage/GarageScene.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/VideoResource.h"
#include "ui/LinkFunctions.h"
#include "ui/TextField.h"

#include <cstdint>
#include <memory>
#include <vector>

// Only pointers and unique_ptr members of these types appear below, so a declaration is enough and
// users of this header need not include the model and lighting code.
struct CarDefinition;
class Model;
class kxFastLight;
class kxFastLighting;

// Pastes Name onto the class name, so kxMPTrackName gives the constant kxMPTrackNameName. The
// constants must be declared before the classes, which take them as template arguments, and each
// still needs one definition in a source file.
#define KX_LOBBY_NAME(N) extern const RegistryName N##Name;
KX_LOBBY_NAME(kxMPPlayerName)
KX_LOBBY_NAME(kxMPRacesWon)
KX_LOBBY_NAME(kxMPRacesLost)
KX_LOBBY_NAME(kxMPGarageRender)
KX_LOBBY_NAME(kxMPPlayerCar)
KX_LOBBY_NAME(kxMPCarRestrictions)
KX_LOBBY_NAME(kxMPCarRestrictionsEnabled0)
KX_LOBBY_NAME(kxMPCarRestrictionsEnabled1)
KX_LOBBY_NAME(kxMPCarSkins)
KX_LOBBY_NAME(kxMPCarSpeed)
KX_LOBBY_NAME(kxMPCarAccel0)
KX_LOBBY_NAME(kxMPCarAccel1)
KX_LOBBY_NAME(kxMPCarVChip)
KX_LOBBY_NAME(kxMPCarGear)
KX_LOBBY_NAME(kxMPCarSuspension)
KX_LOBBY_NAME(kxMPCarAutoGear)
KX_LOBBY_NAME(kxMPPrevTrack)
KX_LOBBY_NAME(kxMPNextTrack)
KX_LOBBY_NAME(kxMPTrackName)
KX_LOBBY_NAME(kxMPTrackImage)
KX_LOBBY_NAME(kxMPStartGame)
KX_LOBBY_NAME(kxHostLocal)
KX_LOBBY_NAME(kxFindHostLocal)
KX_LOBBY_NAME(kxHostLive)
KX_LOBBY_NAME(kxFindHostLive)
KX_LOBBY_NAME(kxMPCommitTuning)
KX_LOBBY_NAME(kxMPHosts)
KX_LOBBY_NAME(kxMPHostsLive)
KX_LOBBY_NAME(kxMPRaces)
KX_LOBBY_NAME(kxMPLeave)
KX_LOBBY_NAME(kxMPEnterGarage)
KX_LOBBY_NAME(kxChatWindow)
KX_LOBBY_NAME(kxChatField)
KX_LOBBY_NAME(kxMPHostTimer)
KX_LOBBY_NAME(kxMPRefresh)
#undef KX_LOBBY_NAME

class kxMPPlayerName : public MenuFunction<kxMPPlayerName, kxTextField, kxMPPlayerNameName> {
public:
    // Editing belongs to the kxTextField base; this class adds only what follows from a changed
    // text.
    virtual void OnTextChanged(kxTextChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxTextChangedName, &kxMPPlayerName::OnTextChanged>>;
};

// Wins and losses need two classes because the registry name is a template argument: one class
// stands for one name.
class kxMPRacesWon : public MenuFunction<kxMPRacesWon, MessageHandler, kxMPRacesWonName> {
public:
    // The handler returns nothing, so the payload reference is its way back to the asker: the text
    // to show has to be written into it. The same holds for the other query messages here, such as
    // enabled, colour, image and value.
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPRacesWon::OnText>>;
};

class kxMPRacesLost : public MenuFunction<kxMPRacesLost, MessageHandler, kxMPRacesLostName> {
public:
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPRacesLost::OnText>>;
};

// The turning preview of the chosen car, drawn into a render target per asked size: the car's model, lit
// by one lamp through its own renderer, turning one radian per second in front of the camera.
class kxMPGarageRender : public MenuFunction<kxMPGarageRender, MessageHandler, kxMPGarageRenderName> {
public:
    // 20 degrees in radians, about 0.349. At distance d the view spans 2 * d * tan(10 degrees),
    // about 0.35 * d, along the axis it is measured on, so a change here also changes how far back
    // the camera must stand to fit the car.
    static constexpr float FIELD_OF_VIEW = 20.0f * 3.1415927f / 180.0f;

    // One cache entry, with width and height as its key. It has no destructor, so erasing an entry
    // from the vector frees neither the texture nor the depth resource; Release has to do that.
    struct Target {
        float width = 0.0f;
        float height = 0.0f;
        // Null in a fresh entry, as is depth; both are video resources, so they exist only while
        // there is a video device.
        Texture* colour = nullptr;
        VideoResource* depth = nullptr;
    };

    kxMPGarageRender();
    // Defined in the source file because Model, kxFastLighting and kxFastLight are incomplete
    // here, and unique_ptr can delete only a complete type. An inline default would fail to
    // compile in files that see just the declarations above.
    ~kxMPGarageRender() override;
    virtual void OnUpdate(kxGameMenuUpdate& payload);
    // Answers the same message as kxMPTrackImage, but with a picture drawn at run time into a
    // target of the asked size.
    virtual void OnImage(kxMenuImage& payload);
    // One pass of the preview's own kxRender: the renderer, then the car.
    virtual void OnRender(RenderPassContext& payload);
    using Slots = MenuSlots<MenuSlot<kxGameMenuUpdateName, &kxMPGarageRender::OnUpdate>,
                            MenuSlot<kxMenuImageName, &kxMPGarageRender::OnImage>,
                            MenuSlot<kxRenderName, &kxMPGarageRender::OnRender>>;

    // Makes the car's model (the previous one goes); none without a video device, a definition, a
    // model name or a skin.
    void SetCar(const CarDefinition* definition, std::uint32_t skin);
    // The cached target of that size, made on first use; null without a video device.
    Target* GetRenderTarget(float width, float height);
    // Drops the model, the renderer and the targets (before the video device goes).
    void Release();
    // The car's place in front of the camera at the current angle.
    Matrix44 CarMatrix() const;

    // Entries are held by value, so a pointer to one, such as GetRenderTarget gives, is valid only
    // until the vector grows or is cleared. Fetch it again instead of storing it.
    std::vector<Target> targets;
    // Owned here, and replaced by SetCar. It may be empty, since SetCar makes no model when a part
    // it needs is absent, so drawing has to allow for that.
    std::unique_ptr<Model> model;
    // In radians. At one radian per second a full turn takes about 6.28 seconds; after 1.5 seconds
    // the car has turned 1.5 radians, about 86 degrees.
    float angle = 0.0f;
    // A plain pointer that does not own the definition, which must therefore outlive its use here.
    // Null until a car is set.
    const CarDefinition* definition = nullptr;
    std::uint32_t skin = 0;
    kxCamera camera;
    // Sixteen floats, a 4 by 4 matrix. It starts as all zeros, not as the identity, and so does
    // the projection: both must be filled before anything is drawn with them, or every point would
    // collapse to zero.
    float view[16] = {};
    float projection[16] = {};

private:
    // The renderer and its lamp, made with the first model.
    void MakeRenderer();

    ShaderVarSet variables;
    ShowViewIds ids;
    // Empty until MakeRenderer runs with the first model, and empty again after Release, so a
    // later model needs the renderer made anew.
    std::unique_ptr<kxFastLighting> lighting;
    // Declared after the renderer and so destroyed before it, as members go in reverse order. Keep
    // this order if the fields are moved.
    std::unique_ptr<kxFastLight> lamp;
    Vec3 camPosValue;
};

// The car list in three steps: which row starts selected, which rows there are, and what a new
// choice does. kxMPCarSkins, kxMPRaces and the host lists take the same three messages.
class kxMPPlayerCar : public MenuFunction<kxMPPlayerCar, MessageHandler, kxMPPlayerCarName> {
public:
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &kxMPPlayerCar::OnInitSelection>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxMPPlayerCar::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxMPPlayerCar::OnSelectionChanged>>;
};

// There is no slot for updating items, so unlike the car list this class does not supply the rows;
// it handles only the choice among them and whether the control is enabled.
class kxMPCarRestrictions
    : public MenuFunction<kxMPCarRestrictions, MessageHandler, kxMPCarRestrictionsName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    using Slots =
        MenuSlots<MenuSlot<kxMenuEnabledName, &kxMPCarRestrictions::OnEnabled>,
                  MenuSlot<kxMenuItemInitSelectionName, &kxMPCarRestrictions::OnInitSelection>,
                  MenuSlot<kxMenuItemSelectionChangedName, &kxMPCarRestrictions::OnSelectionChanged>>;
};

// Together with kxMPCarRestrictionsEnabled1 this answers only the enabled question, so two menu
// items can be switched on and off separately from the restriction list itself.
class kxMPCarRestrictionsEnabled0
    : public MenuFunction<kxMPCarRestrictionsEnabled0, MessageHandler, kxMPCarRestrictionsEnabled0Name> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxMPCarRestrictionsEnabled0::OnEnabled>>;
};

class kxMPCarRestrictionsEnabled1
    : public MenuFunction<kxMPCarRestrictionsEnabled1, MessageHandler, kxMPCarRestrictionsEnabled1Name> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxMPCarRestrictionsEnabled1::OnEnabled>>;
};

class kxMPCarSkins : public MenuFunction<kxMPCarSkins, MessageHandler, kxMPCarSkinsName> {
public:
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &kxMPCarSkins::OnInitSelection>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxMPCarSkins::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxMPCarSkins::OnSelectionChanged>>;
    // Kept between messages because the object is static, and public so that code reaching it
    // through CarSkins() can set it.
    bool rebuild = false;
};

// The car statistics: the item's text as a format of one figure.
class kxMPCarSpeed : public MenuFunction<kxMPCarSpeed, MessageHandler, kxMPCarSpeedName> {
public:
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPCarSpeed::OnText>>;
};
class kxMPCarAccel0 : public MenuFunction<kxMPCarAccel0, MessageHandler, kxMPCarAccel0Name> {
public:
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPCarAccel0::OnText>>;
};
class kxMPCarAccel1 : public MenuFunction<kxMPCarAccel1, MessageHandler, kxMPCarAccel1Name> {
public:
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPCarAccel1::OnText>>;
};

// A single item that covers its whole look and action: text, colour, enabled state and click.
// Nothing is stored here, so the handlers must read the same outside state for the item to look as
// it acts.
class kxMPCarVChip : public MenuFunction<kxMPCarVChip, MessageHandler, kxMPCarVChipName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnColor(kxMenuColor& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPCarVChip::OnText>,
                            MenuSlot<kxMenuClickedName, &kxMPCarVChip::OnClicked>,
                            MenuSlot<kxMenuEnabledName, &kxMPCarVChip::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxMPCarVChip::OnColor>>;
};

// A tuning slider over one value of the setup, with its three texts.
#define KX_LOBBY_TUNING(N)                                                                                   \
    class N : public MenuFunction<N, MessageHandler, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnText(kxMenuText& payload);                                                            \
        virtual void OnValue(kxMenuValue& payload);                                                          \
        virtual void OnValueChanged(kxMenuItemValueChanged& payload);                                        \
        virtual void OnPercRange(kxSliderPercRangeMessage& payload);                                         \
        virtual void OnPrecision(kxSliderPrecisionMessage& payload);                                         \
        using Slots =                                                                                        \
            MenuSlots<MenuSlot<kxMenuTextName, &N::OnText>, MenuSlot<kxMenuValueName, &N::OnValue>,          \
                      MenuSlot<kxMenuItemValueChangedName, &N::OnValueChanged>,                              \
                      MenuSlot<kxSliderPercRangeMessageName, &N::OnPercRange>,                               \
                      MenuSlot<kxSliderPrecisionMessageName, &N::OnPrecision>>;                              \
        kxGameMenuItem* slider = nullptr;                                                                    \
    };
// Each use makes a separate class with its own slider pointer, null at first and not owning the
// menu item. Gear and suspension therefore never share a slider, while a change to the macro
// alters both.
KX_LOBBY_TUNING(kxMPCarGear)
KX_LOBBY_TUNING(kxMPCarSuspension)
#undef KX_LOBBY_TUNING

class kxMPCarAutoGear : public MenuFunction<kxMPCarAutoGear, MessageHandler, kxMPCarAutoGearName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxMPCarAutoGear::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxMPCarAutoGear::OnText>>;
};

// Mirrors kxMPNextTrack: the enabled answer and the click are separate messages, so a rule about
// when the track may change concerns both handlers in both classes.
class kxMPPrevTrack : public MenuFunction<kxMPPrevTrack, MessageHandler, kxMPPrevTrackName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxMPPrevTrack::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxMPPrevTrack::OnClicked>>;
};

class kxMPNextTrack : public MenuFunction<kxMPNextTrack, MessageHandler, kxMPNextTrackName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxMPNextTrack::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxMPNextTrack::OnClicked>>;
};

class kxMPTrackName : public MenuFunction<kxMPTrackName, MessageHandler, kxMPTrackNameName> {
public:
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPTrackName::OnText>>;
};

class kxMPTrackImage : public MenuFunction<kxMPTrackImage, MessageHandler, kxMPTrackImageName> {
public:
    virtual void OnImage(kxMenuImage& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuImageName, &kxMPTrackImage::OnImage>>;
};

class kxMPStartGame : public MenuFunction<kxMPStartGame, MessageHandler, kxMPStartGameName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPStartGame::OnText>,
                            MenuSlot<kxMenuColorName, &kxMPStartGame::OnColor>,
                            MenuSlot<kxMenuEnabledName, &kxMPStartGame::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxMPStartGame::OnClicked>>;
};

// The click functions on kxPushLinkFunc: the link follows a success.
#define KX_LOBBY_CLICK(N)                                                                                    \
    class N : public MenuFunction<N, kxPushLinkFunc, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnClicked(kxMenuClicked& payload);                                                      \
        using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &N::OnClicked>>;                                 \
    };
// KX_LOBBY_CLICK(kxMPLeave) declares a class kxMPLeave, registered under kxMPLeaveName, whose
// OnClicked takes the place of the plain link click. Each name listed here needs its own OnClicked
// body in a source file, since the macro only declares it.
KX_LOBBY_CLICK(kxHostLocal)
KX_LOBBY_CLICK(kxFindHostLocal)
KX_LOBBY_CLICK(kxHostLive)
KX_LOBBY_CLICK(kxFindHostLive)
KX_LOBBY_CLICK(kxMPCommitTuning)
KX_LOBBY_CLICK(kxMPLeave)
KX_LOBBY_CLICK(kxMPEnterGarage)
KX_LOBBY_CLICK(kxMPRefresh)
#undef KX_LOBBY_CLICK

// The host lists: the base's four link operations, then the three list operations.
#define KX_LOBBY_HOSTS(N)                                                                                    \
    class N : public MenuFunction<N, kxPushLinkFunc, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnInitSelection(kxMenuItemInitSelection& payload);                                      \
        virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);                                          \
        virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);                                \
        using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &N::OnInitSelection>,                  \
                                MenuSlot<kxMenuItemUpdateItemsName, &N::OnUpdateItems>,                      \
                                MenuSlot<kxMenuItemSelectionChangedName, &N::OnSelectionChanged>>;           \
    };
KX_LOBBY_HOSTS(kxMPHosts)
KX_LOBBY_HOSTS(kxMPHostsLive)
#undef KX_LOBBY_HOSTS

class kxMPRaces : public MenuFunction<kxMPRaces, MessageHandler, kxMPRacesName> {
public:
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &kxMPRaces::OnInitSelection>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxMPRaces::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxMPRaces::OnSelectionChanged>>;
    // Asks the remembered list to select the current race's row again.
    void Reselect();
    // Null until a list has been remembered, so Reselect has nothing to act on before then. The
    // item is not owned, and the pointer must not be used after the menu has destroyed it.
    kxGameMenuItem* list = nullptr;
};

class kxChatWindow : public MenuFunction<kxChatWindow, MessageHandler, kxChatWindowName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxChatWindow::OnUpdateItems>>;
};

class kxChatField : public MenuFunction<kxChatField, kxTextField, kxChatFieldName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnTextChanged(kxTextChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxChatField::OnText>,
                            MenuSlot<kxTextChangedName, &kxChatField::OnTextChanged>>;
};

// Has no update slot and stores no time, so the text is worked out afresh whenever the menu asks
// for it.
class kxMPHostTimer : public MenuFunction<kxMPHostTimer, MessageHandler, kxMPHostTimerName> {
public:
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPHostTimer::OnText>>;
};

// The statics the page's objects reach.
kxMPPlayerName& PlayerNameField();
// Returned with its full type, as the loader's lists give only MessageHandler pointers.
// LobbyPage.cpp needs this to call Release before the video device goes.
kxMPGarageRender& GarageRender();
kxMPCarSkins& CarSkins();
kxMPCarGear& CarGear();
kxMPCarSuspension& CarSuspension();
kxMPRaces& RaceList();
kxChatField& ChatField();
// Every static function in table order, for the loader.
std::vector<MessageHandler*> LobbyFunctionsBeforeState();
// Asked for once the page and its state exist and the current page is set; the list before it is
// built while there is no page yet. The connection is registered between this list and the next,
// so moving a function to another list changes its place in the table.
std::vector<MessageHandler*> LobbyFunctionsBeforeConnection();
std::vector<MessageHandler*> LobbyFunctionsAfterConnection();
