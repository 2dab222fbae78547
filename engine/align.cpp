// align - round an offset up to the next even one.
#include "engine/internal.h"

int align(int offset, int alignment) {
    if (alignment < 2) return offset;
    return offset + (offset & 1);
}
