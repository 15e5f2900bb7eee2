// Blob-shadow box vertices in world space; texture coordinates 0 to 3 are the rows of the item's
// texture matrix (transposed), so the projected coordinate of p is (dot(row0, p), dot(row1, p), ...).
float4x4 ViewProj;

struct BlobVertex {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float4 projected : TEXCOORD0;
};

BlobVertex main(float3 position : POSITION, float4 colour : COLOR0, float4 row0 : TEXCOORD0,
                float4 row1 : TEXCOORD1, float4 row2 : TEXCOORD2, float4 row3 : TEXCOORD3) {
    float4 p = float4(position, 1.0);
    BlobVertex o;
    o.position = mul(p, ViewProj);
    o.colour = colour;
    o.projected = float4(dot(row0, p), dot(row1, p), dot(row2, p), dot(row3, p));
    return o;
}
