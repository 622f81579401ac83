// The range of a float feature as both producers' zt_* float calls give it: numbers, never an
// exception. Header only and generic over the float interface, so gentl_common stays below the
// GenApi engine.
#pragma once

namespace gentl {

// Writes the float's minimum, maximum and increment where asked (a null pointer is not asked).
// A limit the node cannot give reads 0; a float without an increment reads `no_increment` (the
// Linux producers 0.01, the Windows producer 0), one whose increment cannot be read 0.01.
template <class Float>
void put_float_limits(Float& f, double* minimum, double* maximum, double* increment, double no_increment) {
  if (minimum) {
    try {
      *minimum = f.GetMin();
    } catch (...) {
      *minimum = 0;
    }
  }
  if (maximum) {
    try {
      *maximum = f.GetMax();
    } catch (...) {
      *maximum = 0;
    }
  }
  if (increment) {
    try {
      *increment = f.HasInc() ? f.GetInc() : no_increment;
    } catch (...) {
      *increment = 0.01;
    }
  }
}

}  // namespace gentl
