// Internal to the filter-operator tests: what the tests of every value type share.
#ifndef ZYN_RUNTIME_TOKENS_FILTEROP_INTERNAL_H
#define ZYN_RUNTIME_TOKENS_FILTEROP_INTERNAL_H

#include <zyn/tpop.h>

// True for the operators "=" to "Contains", the range the value tests look at.
bool TpOpIsFilterRange(int op);

// The outcome of a test under code's Not modifier: 0 or 1; an outcome below 0 (the operator is
// not supported, or the values cannot be compared) is 0 whatever the modifier.
int TpOpOutcome(int code, int outcome);

// The equality and ordering operators on values: 1 or 0, or -1 for any other operator.
template <typename T>
int TpOpRelation(int op, T value, T bound) {
  switch (op) {
    case TPOP_EQ:
    case TPOP_CONTAINS:
      return value == bound;
    case TPOP_GT:
      return value > bound;
    case TPOP_LT:
      return value < bound;
    case TPOP_GE:
      return value >= bound;
    case TPOP_LE:
      return value <= bound;
    default:
      return -1;
  }
}

#endif
