/*
 * Runs a breakpoint condition's postfix program on a stack of 32-bit values and reports whether
 * the one value left is nonzero. Operands push numbers, registers, label addresses or memory taken
 * from the stopped machine; operators fold the top two entries into one. An unknown label, a
 * memory read that throws FatalError or an unbalanced program ends the run early with a message in
 * place of the bool.
 */
#include "condition.h"

#include <vector>

#include "korvane/fatal_error.h"

namespace korvane {

namespace {

// Any number above 5 reads ecr, so the lookup has no failing case.
std::uint32_t special_register(const V810& cpu, std::uint32_t which) {
  switch (which) {
    case 0:
      return cpu.pc();
    case 1:
      return cpu.psw();
    case 2:
      return cpu.eipc();
    case 3:
      return cpu.eipsw();
    case 4:
      return cpu.fepc();
    case 5:
      return cpu.fepsw();
    default:
      return cpu.ecr();
  }
}

// Comparisons are unsigned: a register holding 0xffffffff is Greater than 0, not Less.
std::uint32_t apply(ConditionNode::Op op, std::uint32_t a, std::uint32_t b) {
  using Op = ConditionNode::Op;
  switch (op) {
    case Op::Equal:
      return a == b;
    case Op::NotEqual:
      return a != b;
    case Op::Less:
      return a < b;
    case Op::LessEqual:
      return a <= b;
    case Op::Greater:
      return a > b;
    case Op::GreaterEqual:
      return a >= b;
    case Op::And:
      return a != 0 && b != 0;
    case Op::Or:
      return a != 0 || b != 0;
  }
  return 0;
}

}  // namespace

std::variant<bool, std::string> evaluate_condition(
    const BreakCondition& condition, VirtualBoy& machine,
    const std::map<std::string, std::uint32_t>& labels) {
  std::vector<std::uint32_t> stack;
  // Without a label the value itself is the address. With one, the sum wraps at 32 bits: a label
  // at 0x10 with value 0xfffffffc gives 0xc.
  const auto label_address =
      [&](const ConditionNode& node) -> std::variant<std::uint32_t, std::string> {
    if (node.label.empty()) return node.value;
    const auto found = labels.find(node.label);
    if (found == labels.end()) return "Label ." + node.label + " does not exist";
    return found->second + node.value;
  };
  // Both sides of And and Or are evaluated before the operator is reached, so an error on the
  // right is reported even when the left already settles the result.
  for (const ConditionNode& node : condition.program) {
    using Kind = ConditionNode::Kind;
    switch (node.kind) {
      case Kind::Number:
        stack.push_back(node.value);
        break;
      case Kind::Register:
        stack.push_back(machine.cpu.reg(node.value));
        break;
      case Kind::Special:
        stack.push_back(special_register(machine.cpu, node.value));
        break;
      case Kind::Label:
      case Kind::Memory: {
        const auto address = label_address(node);
        if (const auto* error = std::get_if<std::string>(&address)) return *error;
        const std::uint32_t at = std::get<std::uint32_t>(address);
        if (node.kind == Kind::Label) {
          stack.push_back(at);
          break;
        }
        try {
          Interconnect& bus = machine.interconnect;
          stack.push_back(node.size == 1   ? bus.peek_byte(at)
                          : node.size == 2 ? bus.peek_halfword(at)
                                           : bus.peek_word(at));
        } catch (const FatalError& error) {
          return std::string(error.what());
        }
        break;
      }
      case Kind::Operator: {
        // The right operand was pushed last and comes off first: for r1, 5, Less, b is 5 and the
        // result overwrites r1's slot. The size check keeps back() and pop_back() off an empty
        // stack.
        if (stack.size() < 2) return std::string("malformed condition");
        const std::uint32_t b = stack.back();
        stack.pop_back();
        stack.back() = apply(node.op, stack.back(), b);
        break;
      }
    }
  }
  // An empty program ends here too, as does one with operands left over.
  if (stack.size() != 1) return std::string("malformed condition");
  return stack.back() != 0;
}

}  // namespace korvane
