#pragma once
// Fills the world's creation slots of the effects (fire maker, fast particles with "Smoke.KXT",
// explosion maker with its resources, particle renderer, the five halo groups, fast sparks with
// "Spark.KXT"), the world's spark sink and the street-light halo hook. Called once at start-up by the
// lighting subsystem's registration.

void RegisterEffectSlots();
