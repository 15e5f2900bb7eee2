#pragma once
// The player's name field, the update notice and the photo browser of the career page. Main thread.

#include "core/EngineString.h"
#include "frontend/career/CareerNames.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/TextField.h"

#include <memory>
#include <vector>

class VideoResource;

// The profile's player name as an editable field.
class kxPlayerName : public MenuFunction<kxPlayerName, kxTextField, kxPlayerNameName> {
public:
    // Not focused and empty: the field takes the profile's name, the cursor at its end; then the
    // field's own layout.
    virtual void OnText(kxMenuText& payload);
    // The text becomes the player name, saved at once.
    virtual void OnTextChanged(kxTextChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxPlayerName::OnText>,
                            MenuSlot<kxTextChangedName, &kxPlayerName::OnTextChanged>>;
};

// The notice of a newer version: shown and enabled only while the session says an update is required.
class kxRacingUpdates : public MenuFunction<kxRacingUpdates, MessageHandler, kxRacingUpdatesName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    // Fully transparent white while no update is required.
    virtual void OnColor(kxMenuColor& payload);
    // Opens the update address in the browser.
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxRacingUpdates::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxRacingUpdates::OnColor>,
                            MenuSlot<kxMenuClickedName, &kxRacingUpdates::OnClicked>>;
};

// The list of "Photos\*.PNG", the selected one's colour and its picture.
class kxPhotos : public MenuFunction<kxPhotos, MessageHandler, kxPhotosName> {
public:
    // One row a photo keyed "Photos\<file>", child 0 the name without ".PNG"; the first becomes the
    // selected photo when none is.
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    // The selected photo becomes the row's key.
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    virtual void OnColor(kxMenuColor& payload);
    // The photo texture, loaded again only when the selected photo changed.
    virtual void OnImage(kxMenuImage& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxPhotos::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxPhotos::OnSelectionChanged>,
                            MenuSlot<kxMenuColorName, &kxPhotos::OnColor>,
                            MenuSlot<kxMenuImageName, &kxPhotos::OnImage>>;
};

// Deletes the selected photo, when it is a listed row's, where files are written.
class kxDeletePhoto : public MenuFunction<kxDeletePhoto, MessageHandler, kxDeletePhotoName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnColor(kxMenuColor& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxDeletePhoto::OnClicked>,
                            MenuSlot<kxMenuEnabledName, &kxDeletePhoto::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxDeletePhoto::OnColor>>;
};

std::unique_ptr<MessageHandler> MakePlayerName();
std::unique_ptr<MessageHandler> MakeRacingUpdates();
std::unique_ptr<MessageHandler> MakePhotos();
std::unique_ptr<MessageHandler> MakeDeletePhoto();

// The selected photo's path, "Photos\<file>"; empty when none.
WString& SelectedPhoto();
// The keys of the photo list's last refill.
std::vector<WString>& ListedPhotos();
// The photo texture (null until first shown) and the name last loaded into it.
VideoResource* PhotoTexture();
const WString& PhotoTextureFile();
// Frees the photo texture (the release step, before the video device goes).
void ReleasePhotoTexture();
