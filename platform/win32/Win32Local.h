#pragma once
// Shared private declarations of platform/win32: the handle table behind HANDLE values.
// Included only by platform/win32/*.cpp.

#include "platform/win32/Types.h"

#include <memory>

namespace win32 {

// Everything a HANDLE can name. Waitable objects override Wait.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // WAIT_OBJECT_0 when signalled within the time, WAIT_TIMEOUT otherwise; WAIT_FAILED when the
    // object cannot be waited on.
    virtual DWORD Wait(DWORD milliseconds);
};

// Enters an object into the handle table and returns its new handle.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object of a handle, or null when the handle is not open.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
// Removes the handle; false when it was not open. The object lives on while others hold it.
bool RemoveHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> FindHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

} // namespace win32
