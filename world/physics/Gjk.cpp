/*
 * Decides whether two convex point sets come within the contact distance by moving a simplex of
 * point pairs, one from each set, towards the point of A minus B nearest the origin. GjkCollide
 * picks the path: FullTest when nothing is known, otherwise a cheap check of B's points against
 * the plane kept from an earlier apart result. Each FullTest round reduces the simplex with
 * Johnson and then adds the pair farthest towards the origin. An apart result stores point indices
 * and witness points in the query, so a query holds only while both point lists stay the same;
 * translations may change.
 */
#include "world/physics/Gjk.h"

#include "core/Logger.h"

#include <cmath>

namespace {

constexpr double CONTACT_DISTANCE = 0.05;
// Compared with a squared length, unlike CONTACT_DISTANCE, which is a plain length.
constexpr double GAP_TOLERANCE = 0.05;
constexpr double EXTENDED_DETERMINANT_LIMIT = 1e-5;
constexpr int MAX_ROUNDS = 40;

struct V3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

V3 Sub(const V3& a, const V3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(const V3& a, const V3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

struct World {
    V3 a[GjkShape::MAX_POINTS];
    V3 b[GjkShape::MAX_POINTS];
};

// Johnson's subalgorithm over n = 2..4 vertices: keeps the subset that carries the nearest point and
// gives its weights. False at the backup's dead end.
bool Johnson(const V3* y, int n, int* outMembers, int& outCount, double* outWeights) {
    // det[mask][j] is the unnormalised weight of vertex j in the subset mask. Ascending masks
    // guarantee that the subset without j is already worked out. For y0 = (1,0,0) and y1 =
    // (-3,0,0), mask 3 gives vertex 0 (-3) * (-4) = 12 and vertex 1 1 * 4 = 4, hence the weights
    // 0.75 and 0.25 and a nearest point at the origin.
    double det[16][4] = {};
    for (int mask = 1; mask < (1 << n); ++mask) {
        const int size = __builtin_popcount(mask);
        if (size == 1) {
            det[mask][__builtin_ctz(mask)] = 1.0;
            continue;
        }
        for (int j = 0; j < n; ++j) {
            if ((mask & (1 << j)) == 0) {
                continue;
            }
            const int x = mask & ~(1 << j);
            const int k = __builtin_ctz(x);
            double sum = 0.0;
            for (int i = 0; i < n; ++i) {
                if ((x & (1 << i)) != 0) {
                    sum += det[x][i] * Dot(y[i], Sub(y[k], y[j]));
                }
            }
            det[mask][j] = sum;
        }
    }
    // Singles, pairs, triples, the whole set; each group in ascending order of its members.
    int order[15];
    int orderCount = 0;
    for (int size = 1; size <= n; ++size) {
        for (int mask = 1; mask < (1 << n); ++mask) {
            if (__builtin_popcount(mask) == size) {
                order[orderCount++] = mask;
            }
        }
    }
    // Masks of one size ascend numerically, which is not member order for three or four vertices.
    for (int i = 0; i < orderCount; ++i) {
        for (int j = i + 1; j < orderCount; ++j) {
            if (__builtin_popcount(order[i]) != __builtin_popcount(order[j])) {
                continue;
            }
            // Reads the members as base-8 digits, each one higher than its index so that vertex 0
            // counts. Members 0 and 3 (mask 9) give 12, members 1 and 2 (mask 6) give 19, so mask
            // 9 is tried first.
            auto key = [n](int mask) {
                int value = 0;
                for (int m = 0; m < n; ++m) {
                    if ((mask & (1 << m)) != 0) {
                        value = value * 8 + m + 1;
                    }
                }
                return value;
            };
            if (key(order[j]) < key(order[i])) {
                std::swap(order[i], order[j]);
            }
        }
    }
    auto take = [&](int mask) {
        double total = 0.0;
        for (int i = 0; i < n; ++i) {
            if ((mask & (1 << i)) != 0) {
                total += det[mask][i];
            }
        }
        outCount = 0;
        for (int i = 0; i < n; ++i) {
            if ((mask & (1 << i)) != 0) {
                outMembers[outCount] = i;
                outWeights[outCount] = det[mask][i] / total;
                ++outCount;
            }
        }
    };
    // The nearest point lies inside the subset only if every weight is positive; the negated
    // comparison also turns down NaN. take divides by the same total, so call it only after this
    // has passed.
    auto membersPositive = [&](int mask) {
        double total = 0.0;
        for (int i = 0; i < n; ++i) {
            if ((mask & (1 << i)) != 0) {
                if (!(det[mask][i] > 0.0)) {
                    return false;
                }
                total += det[mask][i];
            }
        }
        return total > 0.0;
    };
    for (int o = 0; o < orderCount; ++o) {
        const int mask = order[o];
        if (!membersPositive(mask)) {
            continue;
        }
        bool outsideOk = true;
        for (int j = 0; j < n && outsideOk; ++j) {
            // A positive determinant for an outside vertex means that adding it would bring the
            // point nearer the origin, so the subset is passed over; the limit forgives rounding
            // noise.
            if ((mask & (1 << j)) == 0 && det[mask | (1 << j)][j] > EXTENDED_DETERMINANT_LIMIT) {
                outsideOk = false;
            }
        }
        if (outsideOk) {
            take(mask);
            return true;
        }
    }
    // Backup: the candidate whose point lies nearest the origin; an earlier one wins a tie.
    int best = 0;
    // Reached when rounding let no subset pass both tests; the test on outside vertices is dropped
    // and real distances are compared.
    double bestDistance = 0.0;
    for (int o = 0; o < orderCount; ++o) {
        const int mask = order[o];
        if (!membersPositive(mask)) {
            continue;
        }
        take(mask);
        V3 v;
        for (int i = 0; i < outCount; ++i) {
            v.x += outWeights[i] * y[outMembers[i]].x;
            v.y += outWeights[i] * y[outMembers[i]].y;
            v.z += outWeights[i] * y[outMembers[i]].z;
        }
        const double d = Dot(v, v);
        if (best == 0 || d < bestDistance) {
            best = mask;
            bestDistance = d;
        }
    }
    if (best == 0) {
        return false;
    }
    // Later candidates have overwritten the outputs since, so the winner is written again.
    take(best);
    return true;
}

enum class Result {
    CONTACT,
    APART,
    FAILED,
};

Result FullTest(GjkQuery& q) {
    const GjkShape& sa = *q.a;
    const GjkShape& sb = *q.b;
    World w;
    for (int i = 0; i < sa.count; ++i) {
        w.a[i] = {sa.points[i][0] + sa.translation[0], sa.points[i][1] + sa.translation[1],
                  sa.points[i][2] + sa.translation[2]};
    }
    for (int i = 0; i < sb.count; ++i) {
        w.b[i] = {sb.points[i][0] + sb.translation[0], sb.points[i][1] + sb.translation[1],
                  sb.points[i][2] + sb.translation[2]};
    }
    int pairs[4][2];
    int count = q.simplexCount;
    if (count == 0) {
        pairs[0][0] = 0;
        pairs[0][1] = 0;
        count = 1;
    } else {
        // A warm start: the pairs are indices, so each round takes their differences at the
        // current translations, and shapes that moved little tend to need few rounds.
        for (int k = 0; k < count; ++k) {
            pairs[k][0] = q.simplex[k][0];
            pairs[k][1] = q.simplex[k][1];
        }
    }
    double weights[4] = {1.0, 0.0, 0.0, 0.0};
    V3 v;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        V3 y[4];
        for (int k = 0; k < count; ++k) {
            y[k] = Sub(w.a[pairs[k][0]], w.b[pairs[k][1]]);
        }
        if (count == 1) {
            weights[0] = 1.0;
            v = y[0];
        } else {
            int members[4];
            int kept = 0;
            double kw[4];
            if (!Johnson(y, count, members, kept, kw)) {
                return Result::FAILED;
            }
            int reduced[4][2];
            v = {};
            for (int k = 0; k < kept; ++k) {
                reduced[k][0] = pairs[members[k]][0];
                reduced[k][1] = pairs[members[k]][1];
                weights[k] = kw[k];
                v.x += kw[k] * y[members[k]].x;
                v.y += kw[k] * y[members[k]].y;
                v.z += kw[k] * y[members[k]].z;
            }
            for (int k = 0; k < kept; ++k) {
                pairs[k][0] = reduced[k][0];
                pairs[k][1] = reduced[k][1];
            }
            count = kept;
        }
        // The point of A farthest along -v and the point of B farthest along v together give the
        // point of A minus B farthest towards the origin.
        int ia = 0;
        double ha = -Dot(w.a[0], v);
        for (int i = 1; i < sa.count; ++i) {
            const double d = -Dot(w.a[i], v);
            if (d > ha) {
                ha = d;
                ia = i;
            }
        }
        int ib = 0;
        double hb = Dot(w.b[0], v);
        for (int i = 1; i < sb.count; ++i) {
            const double d = Dot(w.b[i], v);
            if (d > hb) {
                hb = d;
                ib = i;
            }
        }
        // The gap is the squared length of v less the smallest product of v with a difference a -
        // b; it is zero when no pair can improve on v. For A at the origin and B at (3,0,0), v is
        // (-3,0,0) and the gap 9 + 0 - 9 = 0, so the first round ends the loop. Four kept pairs
        // leave no slot for another.
        const double g = Dot(v, v) + ha + hb;
        if (std::fabs(g) < GAP_TOLERANCE || count == 4) {
            break;
        }
        pairs[count][0] = ia;
        pairs[count][1] = ib;
        weights[count] = 0.0;
        ++count;
    }
    // Contact returns before the query is written, leaving the simplex and witness of an earlier
    // apart result in place.
    if (std::sqrt(Dot(v, v)) < CONTACT_DISTANCE) {
        return Result::CONTACT;
    }
    // The loop may have ended on a freshly appended pair of weight 0.
    V3 wa;
    V3 wb;
    for (int k = 0; k < count; ++k) {
        const V3& pa = w.a[pairs[k][0]];
        const V3& pb = w.b[pairs[k][1]];
        wa = {wa.x + weights[k] * pa.x, wa.y + weights[k] * pa.y, wa.z + weights[k] * pa.z};
        wb = {wb.x + weights[k] * pb.x, wb.y + weights[k] * pb.y, wb.z + weights[k] * pb.z};
    }
    // Both points are stored relative to A's translation, which keeps their difference, the
    // separation vector, fixed while the shapes move.
    q.witness[0] = wa.x - sa.translation[0];
    q.witness[1] = wa.y - sa.translation[1];
    q.witness[2] = wa.z - sa.translation[2];
    q.witness[3] = wb.x - sa.translation[0];
    q.witness[4] = wb.y - sa.translation[1];
    q.witness[5] = wb.z - sa.translation[2];
    q.simplexCount = count;
    for (int k = 0; k < count; ++k) {
        q.simplex[k][0] = pairs[k][0];
        q.simplex[k][1] = pairs[k][1];
    }
    return Result::APART;
}

// The full test with the backup's dead end answered as apart; the query then starts afresh.
bool FullTestTouches(GjkQuery& q) {
    const Result result = FullTest(q);
    if (result == Result::FAILED) {
        LogError("backup failed");
        q.simplexCount = 0;
        return false;
    }
    return result == Result::CONTACT;
}

} // namespace

void GjkShape::Translate(double dx, double dy, double dz) {
    translation[0] += dx;
    translation[1] += dy;
    translation[2] += dz;
    // Kept as the opposite of translation, so change the two together.
    negatedTranslation[0] -= dx;
    negatedTranslation[1] -= dy;
    negatedTranslation[2] -= dz;
}

bool GjkSetShape(GjkShape& shape, const float* points, int count, double x, double y, double z) {
    shape.count = 0;
    if (count < 1 || count > GjkShape::MAX_POINTS) {
        LogError("GJK shape of %d points refused (1 to %d)", count, GjkShape::MAX_POINTS);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            shape.points[i][c] = points[3 * i + c];
        }
    }
    shape.count = count;
    shape.translation[0] = x;
    shape.translation[1] = y;
    shape.translation[2] = z;
    shape.negatedTranslation[0] = -x;
    shape.negatedTranslation[1] = -y;
    shape.negatedTranslation[2] = -z;
    return true;
}

bool GjkCollide(GjkQuery& query) {
    if (query.a == nullptr || query.b == nullptr || query.a->count < 1 || query.b->count < 1) {
        return false;
    }
    if (!query.separated) {
        if (FullTestTouches(query)) {
            return true;
        }
        query.separated = true;
        return false;
    }
    const GjkShape& sa = *query.a;
    const GjkShape& sb = *query.b;
    V3 a;
    V3 b;
    // Moves the witness into B's frame, so B's points are compared as stored. The plane passes
    // through A's witness point with normal ab and travels with A. Take two one-point sets found
    // apart with A at x = 0 and B at x = 3: with B now at 1, a is -1, ab is 3 and the product 3,
    // so they are still apart; with B at -1 the product is -3 and the full test runs.
    a.x = query.witness[0] + sa.translation[0] - sb.translation[0];
    a.y = query.witness[1] + sa.translation[1] - sb.translation[1];
    a.z = query.witness[2] + sa.translation[2] - sb.translation[2];
    b.x = query.witness[3] + sa.translation[0] - sb.translation[0];
    b.y = query.witness[4] + sa.translation[1] - sb.translation[1];
    b.z = query.witness[5] + sa.translation[2] - sb.translation[2];
    const V3 ab = Sub(b, a);
    for (int i = 0; i < sb.count; ++i) {
        const V3 p = {sb.points[i][0], sb.points[i][1], sb.points[i][2]};
        if (Dot(Sub(p, a), ab) <= 0.0) {
            if (FullTestTouches(query)) {
                query.separated = false;
                return true;
            }
            return false;
        }
    }
    return false;
}

bool GjkIntersect(const Vec3* pointsA, int countA, const Vec3& positionA, const Vec3* pointsB, int countB,
                  const Vec3& positionB) {
    GjkShape a;
    GjkShape b;
    // Works in A's frame: B sits at the difference of the positions, taken in doubles so that the
    // subtraction adds no float rounding far from the world origin. Passing the address of the
    // first x relies on Vec3 being three packed floats. A refused point count answers false, just
    // like a pair that is apart.
    if (!GjkSetShape(a, &pointsA[0].x, countA, 0.0, 0.0, 0.0) ||
        !GjkSetShape(b, &pointsB[0].x, countB, static_cast<double>(positionB.x) - positionA.x,
                     static_cast<double>(positionB.y) - positionA.y,
                     static_cast<double>(positionB.z) - positionA.z)) {
        return false;
    }
    GjkQuery query;
    query.a = &a;
    query.b = &b;
    return GjkCollide(query);
}
