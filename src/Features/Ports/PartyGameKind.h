#pragma once

namespace hv {

//! The six party games a member can start during a hang, in the picker's order. Sketch and Imposter have stores
//! of their own; the other four are arcade games.
enum class PartyGameKind { Sketch, Imposter, HeadsUp, Trivia, Quip, Wavelength };

} // namespace hv
