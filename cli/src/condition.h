// Evaluating the conditions of conditional breakpoints against the stopped machine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "command.h"
#include "korvane/virtual_boy.h"

namespace korvane {

// The value of a condition (true or false), or the reason it has none (a label that does not
// exist, a memory operand where nothing answers). Memory is read without effects.
std::variant<bool, std::string> evaluate_condition(
    const BreakCondition& condition, VirtualBoy& machine,
    const std::map<std::string, std::uint32_t>& labels);

}  // namespace korvane
