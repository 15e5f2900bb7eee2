/*
 * Builds a payload from name and value pairs, hands it to a page function and returns the field
 * that function wrote back. The payload stays on the helper's stack, so the function answers by
 * changing it in place before HandleMessage returns.
 */
#pragma once
// Test support: the payloads a menu item sends to an online page function, built with their
// parameters, and the answers read back.

#include "core/EngineString.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuMessages.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace voxtest {

using Params = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

template <typename Payload>
void Send(MessageHandler& function, const RegistryName& message, Payload& payload) {
    // The size comes from the payload's static type, so the message name passed in has to belong
    // to that same type.
    function.HandleMessage(message.id, &payload, sizeof payload, 0);
}

template <typename Payload>
Payload With(Params params) {
    Payload payload;
    for (const auto& [name, value] : params) {
        payload.Params.Set(name, value);
    }
    return payload;
}

inline bool Enabled(MessageHandler& function, Params p = {}) {
    auto payload = With<kxMenuEnabled>(p);
    Send(function, kxMenuEnabledName, payload);
    return payload.Enabled != 0;
}

inline void Click(MessageHandler& function, Params p = {}) {
    auto payload = With<kxMenuClicked>(p);
    Send(function, kxMenuClickedName, payload);
}

inline float Red(MessageHandler& function, Params p = {}) {
    auto payload = With<kxMenuColor>(p);
    // Starts from white, so a function that leaves the colour alone reads back as 1.0.
    payload.R = payload.G = payload.B = payload.A = 1.0f;
    Send(function, kxMenuColorName, payload);
    return payload.R;
}

inline std::string TextOf(MessageHandler& function, const WString& format = WString(), Params p = {},
                          kxGameMenuItem* item = nullptr) {
    auto payload = With<kxMenuText>(p);
    // The format goes in and the answer comes out through the same field, so an ignored message
    // returns the format unchanged.
    payload.Text = format;
    payload.Item = item;
    Send(function, kxMenuTextName, payload);
    return ToNarrow(payload.Text);
}

} // namespace voxtest
