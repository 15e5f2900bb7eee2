/*
 * Treats the heap pointer as the initialised state: a second Init keeps the existing section, and
 * Delete nulls the pointer, so it can be repeated or followed by a new Init.
 */
#include "core/CriticalSection.h"

#include "platform/win32/Threads.h"

void CriticalSection::Init() {
    if (section != nullptr) {
        return;
    }
    section = new win32::CRITICAL_SECTION{};
    win32::InitializeCriticalSection(section);
}

void CriticalSection::Delete() {
    if (section == nullptr) {
        return;
    }
    win32::DeleteCriticalSection(section);
    delete section;
    section = nullptr;
}

void CriticalSection::Enter() {
    if (section != nullptr) {
        win32::EnterCriticalSection(section);
    }
}

void CriticalSection::Leave() {
    if (section != nullptr) {
        win32::LeaveCriticalSection(section);
    }
}
