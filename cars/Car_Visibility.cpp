// Visibility, lamps and the blob shadow.

#include "cars/Car.h"

// Filled by later work.
void kxCar::OnVisTest(kxVisTest&) {}
void kxCar::OnComputeShadow(kxComputeShadow&) {}
void kxCar::GetRenderMatrix(Matrix44& out, bool, bool) {
    out = Matrix44();
}
void kxCar::GetWheelMatrix(Matrix44& out, const Matrix44*, int, bool) {
    out = Matrix44();
}
