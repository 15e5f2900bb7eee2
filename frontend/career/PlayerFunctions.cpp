/*
 * Handles editing of the profile's name, opening of the update address, and browsing and deleting
 * of photos. The photo handlers work together through shared static state: a refill sets the
 * listed keys and, if needed, a first selection, a row change replaces the selection, and drawing
 * loads the selected file into one reused texture. Deleting clears the selection, so that the next
 * refill chooses the first row again. The name field copies from the profile when idle and empty,
 * and writes back on each text change.
 */
#include "frontend/career/PlayerFunctions.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/files/FileWriteStream.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/CareerProfile.h"
#include "frontend/career/ProfileFile.h"
#include "frontend/career/TemplateList.h"
#include "game/MPSessionLink.h"
#include "platform/win32/Files.h"
#include "render/VideoDevice.h"
#include "ui/WebPage.h"

#include <algorithm>

namespace {

// Width and height of the one texture that all photos are loaded into.
constexpr std::uint32_t PHOTO_SIZE = 512;

// The texture is owned here until ReleasePhotoTexture. The file name is stored before the load and
// whatever its result, so a file that fails to load is not tried again at each draw.
struct PhotoState {
    Texture* texture = nullptr;
    WString loadedFile;
};

PhotoState& Photo() {
    static PhotoState state;
    return state;
}

// Without a session no update is required.
bool UpdateRequired() {
    const MPSessionLink* session = CareerSession();
    return session != nullptr && session->updateRequired != 0;
}

// Case is ignored, as Windows does for file names.
bool IsListed(const std::vector<WString>& keys, const WString& key) {
    return std::any_of(keys.begin(), keys.end(), [&key](const WString& k) { return EqualsNoCase(k, key); });
}

// The path to read a file by: where files are written when it is there, else as named.
WString ReadablePath(const WString& path) {
    const WString written = WritePathFor(path);
    return win32::GetFileAttributesW(written.c_str()) != win32::INVALID_FILE_ATTRIBUTES ? written : path;
}

} // namespace

void kxPlayerName::OnText(kxMenuText& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    // Filling only an idle, empty field keeps the profile from overwriting what the player is
    // typing.
    if (focused == 0 && text.empty()) {
        text = profile->playerName;
        cursorPosition = static_cast<std::int32_t>(text.size());
    }
    UpdateText(payload);
}

void kxPlayerName::OnTextChanged(kxTextChanged&) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    profile->playerName = text;
    SaveCurrentProfile();
}

void kxRacingUpdates::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = UpdateRequired() ? 1 : 0;
}

void kxRacingUpdates::OnColor(kxMenuColor& payload) {
    if (!UpdateRequired()) {
        payload.R = payload.G = payload.B = 1.0f;
        payload.A = 0.0f;
    }
}

void kxRacingUpdates::OnClicked(kxMenuClicked&) {
    if (UpdateRequired()) {
        // The session can be used unchecked here, because UpdateRequired is true only when there
        // is one.
        OpenWebPage(CareerSession()->updateURL);
    }
}

void kxPhotos::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    RefillWrittenFileList(payload, u"Photos", u"*.PNG", ListedPhotos());
    // An existing selection survives the refill; only an empty one takes the first row.
    if (SelectedPhoto().empty() && payload.Children != nullptr && !payload.Children->empty()) {
        SelectedPhoto() = payload.Children->front()->IntName;
    }
}

void kxPhotos::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (payload.NewItem != nullptr) {
        SelectedPhoto() = payload.NewItem->IntName;
    }
}

void kxPhotos::OnColor(kxMenuColor& payload) {
    ColourSelectedRow(payload, SelectedPhoto());
}

void kxPhotos::OnImage(kxMenuImage& payload) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    PhotoState& photo = Photo();
    // Created at the first draw that has a video device. If creation fails the pointer stays null
    // and the next draw tries again.
    if (photo.texture == nullptr && device != nullptr) {
        TextureDesc description;
        description.width = PHOTO_SIZE;
        description.height = PHOTO_SIZE;
        description.textureWidth = PHOTO_SIZE;
        description.textureHeight = PHOTO_SIZE;
        description.mipLevels = 1;
        photo.texture = device->CreateTexture(description);
        if (photo.texture != nullptr) {
            // Starts fully transparent, so the texture has defined contents before a photo is
            // loaded.
            photo.texture->Fill(nullptr, {0.0f, 0.0f, 0.0f, 0.0f});
        }
    }
    if (photo.texture == nullptr) {
        return;
    }
    // Compared at each draw, so the file is read only when the selection differs from the last
    // name loaded.
    if (!EqualsNoCase(photo.loadedFile, SelectedPhoto())) {
        photo.loadedFile = SelectedPhoto();
        if (!photo.loadedFile.empty()) {
            photo.texture->LoadFile(ReadablePath(photo.loadedFile));
        }
    }
    payload.Texture = photo.texture;
}

void kxDeletePhoto::OnClicked(kxMenuClicked&) {
    // A reference to the shared selection, so the clear below is seen by the other photo handlers.
    WString& selected = SelectedPhoto();
    if (selected.empty()) {
        return;
    }
    // Only a key from the last refill may be deleted; a selection set to some other path is logged
    // and its file left alone. The path is taken in the write folder, so a photo found only
    // elsewhere stays.
    if (IsListed(ListedPhotos(), selected)) {
        win32::DeleteFileW(WritePathFor(selected).c_str());
    } else {
        LogPrintf("%s is not a listed photo; it is not deleted", selected);
    }
    selected.clear();
}

void kxDeletePhoto::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = SelectedPhoto().empty() ? 0 : 1;
}

void kxDeletePhoto::OnColor(kxMenuColor&) {}

std::unique_ptr<MessageHandler> MakePlayerName() {
    return MakeMenuFunction<kxPlayerName>();
}
std::unique_ptr<MessageHandler> MakeRacingUpdates() {
    return MakeMenuFunction<kxRacingUpdates>();
}
std::unique_ptr<MessageHandler> MakePhotos() {
    return MakeMenuFunction<kxPhotos>();
}
std::unique_ptr<MessageHandler> MakeDeletePhoto() {
    return MakeMenuFunction<kxDeletePhoto>();
}

// Every caller gets the same string, and assigning to it changes the selection.
WString& SelectedPhoto() {
    static WString selected;
    return selected;
}

std::vector<WString>& ListedPhotos() {
    static std::vector<WString> keys;
    return keys;
}

Texture* PhotoTexture() {
    return Photo().texture;
}

const WString& PhotoTextureFile() {
    return Photo().loadedFile;
}

// May be called with no texture, since deleting null does nothing. Clearing the name makes the
// next OnImage load the selected photo into its new texture.
void ReleasePhotoTexture() {
    PhotoState& photo = Photo();
    delete photo.texture;
    photo.texture = nullptr;
    photo.loadedFile.clear();
}
