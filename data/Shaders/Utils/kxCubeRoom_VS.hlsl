// The cube room's vertices: World, View and Proj uploaded transposed, so mul(p, M) is p x M.
float4x4 World;
float4x4 View;
float4x4 Proj;

struct Output {
    float4 position : POSITION;
    float4 colour : COLOR0;
};

Output main(float3 position : POSITION, float3 colour : NORMAL) {
    Output o;
    o.position = mul(mul(mul(float4(position, 1), World), View), Proj);
    o.colour = float4(colour, 1);
    return o;
}
