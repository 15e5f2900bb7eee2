#pragma once
// A contact test between two convex point sets (the distance algorithm of Gilbert, Johnson and
// Keerthi, with Johnson's subalgorithm and its backup), in doubles. A query keeps its simplex and, once
// the pair was found apart, a separating plane that lets a moved pair skip the full test.

#include "core/Math.h"

#include <cstdint>

struct GjkShape {
    static constexpr int MAX_POINTS = 32;

    double points[MAX_POINTS][3] = {};
    std::int32_t count = 0;
    double translation[3] = {};
    double negatedTranslation[3] = {};

    void Translate(double dx, double dy, double dz);
};

struct GjkQuery {
    GjkShape* a = nullptr;
    GjkShape* b = nullptr;
    bool separated = false;
    // A's closest point in A's frame, then B's closest point minus A's translation.
    double witness[6] = {};
    std::int32_t simplex[4][2] = {};
    std::int32_t simplexCount = 0;
};

// Copies the points and sets the translation. More than MAX_POINTS points (or none) are refused with a
// log line: false, and the shape is left empty.
bool GjkSetShape(GjkShape& shape, const float* points, int count, double x, double y, double z);

// True when the pair touches (closer than 0.05). A pair found apart is marked; a later call tests the
// full pair again only when a point of B reaches the stored separating plane. A numeric dead end of the
// backup procedure is logged as "backup failed" and answers apart.
bool GjkCollide(GjkQuery& query);

// The two sets at their positions touch or overlap.
bool GjkIntersect(const Vec3* pointsA, int countA, const Vec3& positionA, const Vec3* pointsB, int countB,
                  const Vec3& positionB);
