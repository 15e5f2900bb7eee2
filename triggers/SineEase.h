#pragma once
// The sine ease of timed moves: a factor from 0 to 1 over t from 0 to 1.

// 1 from t = 1 on. Below, (1 - cos(pi t)) / 2 at an eased end and t at a plain one, blended from the
// start's form to the end's by t: both flags give the full sine ease, neither the linear t.
float SineEase(float t, bool easeIn, bool easeOut);
