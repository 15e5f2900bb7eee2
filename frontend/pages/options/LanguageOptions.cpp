/*
 * Keeps a list's rows in step with the language files found, switches the language when its
 * variable changes, and supplies images that depend on the language. The row builder first trims
 * or grows the list to the number of files and then renames every row, so a changed set of files
 * shows at the next update. The image cache is keyed by a name that includes the language, so a
 * switch needs no flush. ReleaseImages has to run before the destructor, which only drops the
 * pointers.
 */
#include "frontend/pages/options/LanguageOptions.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/files/FileProvider.h"
#include "frontend/pages/options/OptionEntries.h"
#include "render/VideoDevice.h"

#include <vector>

const RegistryName kxLanguageFuncName("kxLanguageFunc");

namespace {

constexpr std::size_t EXTENSION_LENGTH = 4; // ".KXL"

} // namespace

kxLanguageFunc::~kxLanguageFunc() {
    // Textures left at exit belong to a device that is gone; they are not touched.
    images.clear();
}

bool kxLanguageFunc::OnChange(const WString&, const WString& value) {
    if (EqualsNoCase(value, Engine.languageName)) {
        return true;
    }
    Engine.LoadLanguage(value);
    // Both refreshes follow the load, as rebuilding earlier would still use the old language.
    Engine.ExecuteCommand(u"MENUREFRESH", WString());
    Engine.ExecuteCommand(u"HUDREFRESH", WString());
    return true;
}

void kxLanguageFunc::BuildLanguageList(kxMenuItemUpdateItems& payload) {
    if (payload.List == nullptr || payload.Children == nullptr) {
        return;
    }
    std::vector<WString> files;
    FindFiles(files, u"Misc\\*.KXL", false, true);
    std::vector<kxGameMenuItem*>& entries = *payload.Children;
    // Surplus rows go from the end. The list holds plain pointers, so each row is deleted before
    // its place is removed.
    while (entries.size() > files.size()) {
        delete entries.back();
        entries.pop_back();
    }
    const WString templateName = payload.Params.GetString(u"Template", WString());
    const float offsetX = payload.Params.Get(u"OffsetX").GetFloat(0.0f);
    const float offsetY = payload.Params.Get(u"OffsetY").GetFloat(24.0f);
    while (entries.size() < files.size()) {
        std::vector<kxGameMenuItem*> made = TakeTemplateEntries(templateName);
        if (made.empty()) {
            break; // no template: the rows cannot be made
        }
        // Only the template's first root becomes a row; the others are owned here as well and have
        // to be deleted.
        for (std::size_t i = 1; i < made.size(); ++i) {
            delete made[i];
        }
        // The row's index before it is appended: with the default offsets the third row has n = 2
        // and moves by (0, 48).
        const auto n = static_cast<float>(entries.size());
        MoveEntry(made.front(), n * offsetX, n * offsetY);
        BindEntryToList(made.front(), payload.List);
        entries.push_back(made.front());
    }
    // Both bounds are needed, since a template without items leaves fewer rows than files.
    for (std::size_t i = 0; i < entries.size() && i < files.size(); ++i) {
        const WString& file = files[i];
        // "German.KXL" has 10 characters, so the first 6 are kept, "German"; a name shorter than
        // the extension gives an empty one.
        const WString name =
            file.size() >= EXTENSION_LENGTH ? file.substr(0, file.size() - EXTENSION_LENGTH) : WString();
        entries[i]->IntName = name;
        SetEntryText(entries[i], name);
    }
}

void kxLanguageFunc::GetLanguageImage(kxMenuImage& payload) {
    const WString name = FormatW(u"%s_%s", payload.Params.GetString(u"Name", WString()),
                                 ConsoleVariables.GetString(u"Language", WString()));
    // A null texture from a failed load is found here too, so that image is not tried again until
    // the cache is cleared.
    if (const auto found = images.find(name); found != images.end()) {
        payload.Texture = found->second;
        return;
    }
    auto* device = static_cast<VideoDevice*>(Engine.video);
    Texture* texture = device != nullptr ? device->LoadTexture(name) : nullptr;
    images[name] = texture;
    payload.Texture = texture;
}

void kxLanguageFunc::ReleaseImages() {
    // Deleting a null entry does nothing. Clearing the map afterwards leaves no dangling pointers,
    // and a later request loads anew.
    for (auto& [name, texture] : images) {
        delete texture;
    }
    images.clear();
}

kxLanguageFunc& LanguageFunc() {
    static kxLanguageFunc function;
    return function;
}
