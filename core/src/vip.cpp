#include "korvane/vip.h"

namespace korvane {

Vip::Vip() = default;

std::uint16_t Vip::read_register(std::uint32_t) { return 0; }

void Vip::write_register(std::uint32_t, std::uint16_t) {}

bool Vip::advance(std::uint32_t, Sink<VideoFrame>&) { return false; }

}  // namespace korvane
