// The cube room's colour as the vertices give it.
float4 main(float4 colour : COLOR0) : COLOR0 {
    return colour;
}
