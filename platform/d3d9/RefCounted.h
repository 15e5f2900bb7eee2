#pragma once
// Platform-internal: the reference count of the Direct3D 9 and D3DX stand-ins' objects. Not for engine
// code.

#include "platform/d3d9/D3D9.h"

#include <atomic>

namespace d3d9 {

// AddRef and Release of a COM-style interface: one reference at creation, deleted at the last Release.
template <class Interface>
class RefCounted : public Interface {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    std::atomic<ULONG> refs_{1};
};

} // namespace d3d9
