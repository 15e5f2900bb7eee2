/*
 * Answers the online menu's messages from the updater's shared state. The updates item and the
 * status item complement each other, since both ask NoUpdatePending and one is enabled only while
 * the other is not. During a run the text, bar and value handlers read the progress the worker
 * publishes, and the value handler also notices the end of a run and switches the page.
 */
#include "online/updater/UpdateFunctions.h"

#include "core/Format.h"
#include "online/connection/VoxState.h"
#include "online/updater/Updater.h"
#include "ui/GameMenu.h"
#include "ui/Slider.h"

#include <algorithm>

const RegistryName kxVOXUpdatesName("kxVOXUpdates");
const RegistryName kxVOXCancelUpdateName("kxVOXCancelUpdate");
const RegistryName kxVOXStatusName("kxVOXStatus");

void SetColour(kxMenuColor& payload, float r, float g, float b, float a) {
    payload.R = r;
    payload.G = g;
    payload.B = b;
    payload.A = a;
}

void kxVOXUpdates::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = NoUpdatePending() ? 0 : 1;
}

void kxVOXUpdates::OnColor(kxMenuColor& payload) {
    // Alpha 0 makes the item invisible; with an update pending the payload keeps the colour it
    // came with.
    if (NoUpdatePending()) {
        SetColour(payload, 1.0f, 1.0f, 1.0f, 0.0f);
    }
}

void kxVOXUpdates::OnClicked(kxMenuClicked& payload) {
    if (ToInt(payload.Params.GetString(u"Execute", WString())) == 0) {
        StartUpdateDownload();
        return;
    }
    InstallUpdates();
}

void kxVOXUpdates::OnText(kxMenuText& payload) {
    payload.Text = FormatW(payload.Text, static_cast<double>(UpdateProgress().progress.load()) * 100.0);
}

void kxVOXUpdates::OnUpdate(kxGameMenuUpdate& payload) {
    if (auto* slider = dynamic_cast<kxSlider*>(payload.Item)) {
        // Progress is -1 after a failure, which the clamp shows as an empty bar.
        slider->SetFraction(std::clamp(UpdateProgress().progress.load(), 0.0f, 1.0f));
    }
}

void kxVOXUpdates::OnValue(kxMenuValue& payload) {
    std::atomic<float>& progress = UpdateProgress().progress;
    if (progress.load() == 1.0f) {
        if (MainMenu != nullptr) {
            SwitchMenu(u"Updates_Finished.kxMenu", MainMenu->Stack);
        }
    } else if (progress.load() == -1.0f) {
        // Resetting the failure mark opens the failed page once instead of at each query, and the
        // value reported below becomes 0 rather than -1.
        progress = 0.0f;
        if (MainMenu != nullptr) {
            SwitchMenu(u"Updates_Failed.kxMenu", MainMenu->Stack);
        }
    }
    payload.Value = progress.load();
}

void kxVOXCancelUpdate::OnClicked(kxMenuClicked&) {
    // This only raises a flag; the transfer's callbacks and the download loop act on it.
    UpdateProgress().cancel = true;
}

namespace {

bool OnlineInitialised() {
    return OnlineState != nullptr && OnlineState->initialised != 0;
}

} // namespace

void kxVOXStatus::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = OnlineInitialised() && NoUpdatePending() ? 1 : 0;
}

void kxVOXStatus::OnColor(kxMenuColor& payload) {
    if (!NoUpdatePending()) {
        SetColour(payload, 1.0f, 1.0f, 1.0f, 0.0f);
    } else if (!OnlineInitialised()) {
        SetColour(payload, 0.5f, 0.5f, 0.5f, 1.0f);
    }
}
