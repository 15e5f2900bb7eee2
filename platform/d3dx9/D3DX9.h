#pragma once
// The D3DX 9 stand-in: the one header engine code includes for it.

#include "platform/d3dx9/D3DX9Core.h"
#include "platform/d3dx9/D3DX9Math.h"
#include "platform/d3dx9/D3DX9Mesh.h"
#include "platform/d3dx9/D3DX9Shader.h"
#include "platform/d3dx9/D3DX9Tex.h"
