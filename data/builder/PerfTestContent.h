#pragma once
// The scene of the renderer performance test (DETECTFIRSTRUN): "Models\PerfTest.KXM", a street block of
// lit boxes on a ground plane with the test's camera, an omni, a spot and a directional light, and
// "Models\PerfTest2.KXM", the street's lamp posts, kerbs and parked cars. Both drawn with "kxWorldModel.KXS".

// Both files below WritePath. False when one cannot be written.
bool WritePerfTestScene();
