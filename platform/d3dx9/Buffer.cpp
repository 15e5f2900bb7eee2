/*
 * Wraps a byte vector in a reference-counted ID3DXBuffer that owns its bytes. D3DXCreateBuffer
 * starts from zeros and reports failure through its HRESULT, while detail::CreateBufferFrom copies
 * a caller's block and reports failure as null. Both turn std::bad_alloc into that result, so
 * callers see no exception for lack of memory.
 */
#include "platform/d3d9/RefCounted.h"
#include "platform/d3dx9/D3DX9Core.h"
#include "platform/d3dx9/D3DX9Local.h"

#include <cstring>
#include <new>
#include <vector>

namespace d3dx {

namespace {

class Buffer final : public d3d9::RefCounted<ID3DXBuffer> {
public:
    explicit Buffer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    void* GetBufferPointer() override { return bytes_.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace

HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* outBuffer) {
    if (outBuffer == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    *outBuffer = nullptr;
    try {
        *outBuffer = new Buffer(std::vector<std::uint8_t>(size));
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
    return d3d9::S_OK;
}

namespace detail {

ID3DXBuffer* CreateBufferFrom(const void* data, std::size_t size) {
    // GetBufferSize returns a 32-bit DWORD, so a longer block would report a truncated size.
    if (size > 0xFFFFFFFFu) {
        return nullptr;
    }
    try {
        std::vector<std::uint8_t> bytes(size);
        if (size != 0) {
            std::memcpy(bytes.data(), data, size);
        }
        return new Buffer(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace detail

} // namespace d3dx
