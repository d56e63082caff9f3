// The stand-ins declared in seams.h, grouped under the package that will replace each. Every
// package of the runtime library and of storage is built, so none stands here today; the
// stand-ins for packages of the layers still to come will.
#include "runtime/seams.h"
