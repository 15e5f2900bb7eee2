/*
 * Answers the menu messages of sliders and list boxes from two maps keyed by the item's "Name"
 * parameter. A handler table filled once for the class leads each of the four message types to a
 * method that reads or writes a map. The single object behind Values() holds the state, and the
 * lookup functions at the end read the same maps for other code.
 */
#include "app/DemoMenuValues.h"

#include "ui/GameMenuItem.h"
#include "ui/LinkFunctions.h"
#include "ui/MenuFuncRegistry.h"

#include <map>

namespace {

const RegistryName DemoMenuValueFuncName("DemoMenuValueFunc");

// Slider values by name, answered to kxMenuValue and taken from kxMenuItemValueChanged; list choices
// by name, answered to kxMenuItemInitSelection and taken from kxMenuItemSelectionChanged.
class DemoMenuValueFunc : public EngineObject<DemoMenuValueFunc, MessageHandler, DemoMenuValueFuncName> {
public:
    DemoMenuValueFunc() {
        HandlerTable<DemoMenuValueFunc>::Get().FillOnce([](HandlerTable<DemoMenuValueFunc>& table) {
            using T = DemoMenuValueFunc;
            table.Add(kxMenuValueName.id, &DispatchMenuMessage<T, kxMenuValue, &T::OnValue>);
            table.Add(kxMenuItemValueChangedName.id,
                      &DispatchMenuMessage<T, kxMenuItemValueChanged, &T::OnValueChanged>);
            table.Add(kxMenuItemInitSelectionName.id,
                      &DispatchMenuMessage<T, kxMenuItemInitSelection, &T::OnInitSelection>);
            table.Add(kxMenuItemSelectionChangedName.id,
                      &DispatchMenuMessage<T, kxMenuItemSelectionChanged, &T::OnSelectionChanged>);
        });
    }
    // Indexing adds a missing name, so the first question about an unknown slider answers 0 and
    // leaves an entry of 0 behind.
    void OnValue(kxMenuValue& payload) { payload.Value = values[NameOf(payload.Params)]; }
    void OnValueChanged(kxMenuItemValueChanged& payload) { values[NameOf(payload.Params)] = payload.Value; }
    void OnInitSelection(kxMenuItemInitSelection& payload) {
        payload.SelectName = choices[NameOf(payload.Params)];
    }
    void OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
        // A change to no item keeps the previous choice.
        if (payload.NewItem != nullptr) {
            choices[NameOf(payload.Params)] = payload.NewItem->IntName;
        }
    }

    static WString NameOf(const VarTree& params) { return params.GetString(u"Name", WString()); }

    // Map nodes stay where they are, so the text helper may point into `values`.
    std::map<WString, float> values = {{u"Volume", 50.0f}};
    std::map<WString, WString> choices = {{u"Detail", u"Medium"}};
};

DemoMenuValueFunc& Values() {
    static DemoMenuValueFunc values;
    return values;
}

} // namespace

void RegisterDemoMenuValues() {
    // The helper keeps a pointer to this float, so the Volume entry may change its value but must
    // not be erased.
    static kxTextHelper volumeText(&Values().values[u"Volume"]);
    RegisterMenuFuncAs(&Values(), u"DemoMenuValue");
    RegisterMenuFuncAs(&volumeText, u"DemoVolumeText");
}

float DemoMenuValue(const WString& name) {
    // Unlike OnValue, a lookup here adds no entry; an unknown name just gives 0.
    const auto found = Values().values.find(name);
    return found != Values().values.end() ? found->second : 0.0f;
}

WString DemoMenuChoice(const WString& name) {
    const auto found = Values().choices.find(name);
    return found != Values().choices.end() ? found->second : WString();
}
