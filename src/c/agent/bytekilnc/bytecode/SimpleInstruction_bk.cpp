/*
 * Gives the operandless instruction its class name, its initially empty pool pointer, and a type
 * test that falls back to the base class.
 */
#include "bytecode/SimpleInstruction_bk.h"

namespace bytekiln {

const char* const SimpleInstruction::CLASS_NAME = "SimpleInstruction";
InstancePool<SimpleInstruction>* SimpleInstruction::instancePool = nullptr;

const char* SimpleInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool SimpleInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractInstruction::instanceOf(name);
}

}  // namespace bytekiln
