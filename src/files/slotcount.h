#pragma once

namespace Module1 {

// How many slot files the program keeps: data1.dat … data6.dat, one per slot of the
// window. The copy channel bounds its slot numbers by it too.
inline constexpr int kSlotFileCount = 6;

} // namespace Module1
