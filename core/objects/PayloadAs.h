#pragma once
// Reading a message's payload as its record: null when the payload is missing or shorter than the
// record (messages may come from a peer or a replay), and the handler adaptor built on it.

#include <cstdint>

template <typename T>
T* PayloadAs(void* payload, std::uint32_t size) {
    return payload != nullptr && size >= sizeof(T) ? static_cast<T*>(payload) : nullptr;
}

// A member operation taking the record; a payload shorter than the record is dropped.
template <typename T, typename Record, void (T::*Operation)(Record&)>
void SizedHandler(T& object, void* payload, std::uint32_t size, std::uint32_t) {
    if (auto* record = PayloadAs<Record>(payload, size)) {
        (object.*Operation)(*record);
    }
}
