#include "DesignSystem/BrightnessBoost.h"

// No code of its own: the unit compiles the class's moc output in the library's batch, not in one more unit.
#include "moc_BrightnessBoost.cpp"
