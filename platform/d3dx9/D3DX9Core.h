#pragma once
// D3DX 9 basics: the Direct3D 9 types the extension library speaks, its error codes and ID3DXBuffer.

#include "platform/d3d9/D3D9.h"

#include <cstdint>

namespace d3dx {

using d3d9::BOOL;
using d3d9::BYTE;
using d3d9::D3DFORMAT;
using d3d9::D3DMATRIX;
using d3d9::D3DPOOL;
using d3d9::D3DRESOURCETYPE;
using d3d9::D3DVECTOR;
using d3d9::D3DVIEWPORT9;
using d3d9::DWORD;
using d3d9::HRESULT;
using d3d9::INT;
using d3d9::IUnknown;
using d3d9::LONG;
using d3d9::PALETTEENTRY;
using d3d9::RECT;
using d3d9::UINT;
using d3d9::ULONG;
using d3d9::WORD;
using FLOAT = float;
using LPCSTR = const char*;
using LPCWSTR = const char16_t*;
using LPCVOID = const void*;

constexpr HRESULT MakeD3DXError(DWORD code) {
    return static_cast<HRESULT>(0x88760000u | code);
}
constexpr HRESULT D3DXERR_CANNOTMODIFYINDEXBUFFER = MakeD3DXError(2900);
constexpr HRESULT D3DXERR_INVALIDMESH = MakeD3DXError(2901);
constexpr HRESULT D3DXERR_CANNOTATTRSORT = MakeD3DXError(2902);
constexpr HRESULT D3DXERR_SKINNINGNOTSUPPORTED = MakeD3DXError(2903);
constexpr HRESULT D3DXERR_TOOMANYINFLUENCES = MakeD3DXError(2904);
constexpr HRESULT D3DXERR_INVALIDDATA = MakeD3DXError(2905);

// Passed for a size, a level count or a filter: "take it from the file" or "the usual choice".
constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;
constexpr UINT D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFEu;
constexpr UINT D3DX_FROM_FILE = 0xFFFFFFFDu;

// A block of bytes with a reference count (compiled code, error text, saved files).
class ID3DXBuffer : public IUnknown {
public:
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};
using LPD3DXBUFFER = ID3DXBuffer*;

// A zero-filled buffer of `size` bytes with one reference; E_OUTOFMEMORY when it cannot be had.
HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* outBuffer);

} // namespace d3dx
