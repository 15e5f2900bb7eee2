#define COMPILE_TARGET ps_2_0
// World pixels: the material's WorldColour (light grey when the material sets none), its alpha faded
// over the fade range past AlphaNear.
float4 WorldColour;
float AlphaNear;
float InvAlphaRange;

float4 main(float distance : TEXCOORD0) : COLOR {
    float4 colour = WorldColour.a > 0.0 ? WorldColour : float4(0.8, 0.8, 0.8, 1.0);
    float fade = 1.0 - saturate((distance - AlphaNear) * InvAlphaRange);
    return float4(colour.rgb, colour.a * fade);
}
