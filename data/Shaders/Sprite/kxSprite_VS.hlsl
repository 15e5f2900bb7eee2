// Sprite vertices: positions in 2D viewport pixels, taken to clip space by World, the sprite renderer's
// batch transform. World holds the row-vector matrix as it is (not transposed), so its rows sit in the
// registers as the columns of the HLSL matrix, and mul(World, p) computes p x World.
float4x4 World;

struct SpriteVertex {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

SpriteVertex main(float2 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) {
    SpriteVertex o;
    o.position = mul(World, float4(position, 0.0, 1.0));
    o.colour = colour;
    o.uv = uv;
    return o;
}
